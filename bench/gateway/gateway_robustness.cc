// Robustness figures of the gateway: how many requests a good client gets answered while bad
// peers are present, against the same run without them.
//
// Scenario 1 (MaxThreadCount 64, other settings at their defaults): good clients send
// "select 1" to SQLite in a loop, first alone, then beside 6 idle clients (connect, send
// nothing), 6 slow clients (one byte a second), 6 clients that ask for an 8 MB answer and
// never read it, and one client whose connection string names a database that accepts the
// connection and never answers (the MariaDB driver on a silent port). Every bad client comes
// back as soon as the server lets it go. Prints requests per second of both runs and their
// ratio.
//
// Scenario 2 (all defaults, MaxThreadCount 5): 6 idle clients from 127.0.0.2 beside one good
// client from 127.0.0.1, with MaxConnectionsPerAddress 0 and 2. Prints how many requests of
// the good client were answered.
//
// Usage: gateway_robustness [seconds per run (default 10)]
// Needs TESSALY_BUILD_DIR (the build folder) unless run from it.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/silent_listener.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessaly::testing::ConnectLoopback;
using tessaly::testing::Exchange;
using tessaly::testing::ExchangeOptions;
using tessaly::testing::RequestDocument;
using tessaly::testing::TessalyServer;
using tessaly::testing::TessalyServerOptions;

constexpr int kGoodClients = 4;
constexpr int kEachKindOfBadClient = 6;

// Threads that run until Stop(), each repeating one kind of client.
class Crowd {
 public:
  ~Crowd() { Stop(); }
  void Add(int count, std::function<void(const std::atomic<bool>& stop)> client) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, client] { client(stop_); });
  }
  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Waits, in short steps so that a stop is seen, until the server has shut `fd` down.
void HoldUntilClosed(int fd, const std::atomic<bool>& stop,
                     const std::function<void()>& each_second = {}) {
  auto next = Clock::now() + std::chrono::seconds(1);
  while (!stop) {
    pollfd wait{fd, POLLRDHUP, 0};
    if (poll(&wait, 1, 100) > 0) return;
    if (each_second && Clock::now() >= next) {
      each_second();
      next += std::chrono::seconds(1);
    }
  }
}

// Comes back 50 ms after each close: at once, the refused ones would use up the loopback's
// ephemeral ports (in TIME_WAIT) and fail the good clients' connects instead of the server.
void IdleClient(std::uint16_t port, const std::string& source, const std::atomic<bool>& stop) {
  while (!stop) {
    const int fd = ConnectLoopback(port, source);
    if (fd >= 0) {
      HoldUntilClosed(fd, stop);
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void SlowClient(std::uint16_t port, const std::string& request, const std::atomic<bool>& stop) {
  while (!stop) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) continue;
    std::size_t sent = 0;
    HoldUntilClosed(fd, stop, [&] {
      if (sent < request.size()) (void)!send(fd, &request[sent++], 1, MSG_NOSIGNAL);
    });
    close(fd);
  }
}

void NeverReadingClient(std::uint16_t port, const std::string& request,
                        const std::atomic<bool>& stop) {
  while (!stop) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) continue;
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    HoldUntilClosed(fd, stop);
    close(fd);
  }
}

// Runs `clients` good clients for `seconds`; answered requests per second (and failures,
// each followed by a 10 ms pause).
double GoodRequestsPerSecond(int clients, double seconds, const std::function<bool()>& request,
                             long* failures) {
  std::atomic<long> answered{0}, failed{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      while (Clock::now() < end) {
        if (request()) {
          ++answered;
        } else {
          ++failed;  // and a pause, so that refusals do not use up the ephemeral ports
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  *failures = failed;
  return static_cast<double>(answered) /
         std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<TessalyServer> StartServer(std::map<std::string, std::string> settings) {
  TessalyServerOptions options;
  options.settings = std::move(settings);
  auto server = std::make_unique<TessalyServer>(options);
  if (!server->Start()) {
    std::fprintf(stderr, "gateway_robustness: tessaly did not start\n");
    std::exit(1);
  }
  return server;
}

void AmongBadPeers(double seconds, const std::string& database) {
  auto server = StartServer({{"DebugLevel", "3"}, {"MaxThreadCount", "64"}});
  const std::uint16_t port = server->port();
  const std::string good = RequestDocument(database, "select 1 as n");
  const std::string expected = Exchange(port, good).answer;
  const auto good_request = [&] { return Exchange(port, good).answer == expected; };

  long failures = 0;
  const double alone = GoodRequestsPerSecond(kGoodClients, seconds, good_request, &failures);
  std::printf("alone          %10.0f requests/s  %ld failed\n", alone, failures);

  tessaly::testing::SilentListener silent;
  const std::string silent_request = RequestDocument(
      "DRIVER={MariaDB Unicode};Server=127.0.0.1;Port=" + std::to_string(silent.port()) +
          ";Database=none;UID=nobody;PWD=none",
      "select 1");
  const std::string big = RequestDocument(database, "select hex(zeroblob(4000000)) as h");
  Crowd crowd;
  crowd.Add(kEachKindOfBadClient, [&](const auto& stop) { IdleClient(port, "", stop); });
  crowd.Add(kEachKindOfBadClient, [&](const auto& stop) { SlowClient(port, good, stop); });
  crowd.Add(kEachKindOfBadClient, [&](const auto& stop) { NeverReadingClient(port, big, stop); });
  crowd.Add(1, [&](const std::atomic<bool>& stop) {
    ExchangeOptions patient;
    patient.timeout = std::chrono::seconds(60);
    while (!stop) Exchange(port, silent_request, patient);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let them settle in
  const double among = GoodRequestsPerSecond(kGoodClients, seconds, good_request, &failures);
  std::printf("among bad peers %9.0f requests/s  %ld failed\n", among, failures);
  std::printf("ratio          %10.2fx  (goal at least 0.90x)\n", alone > 0 ? among / alone : 0);
  server.reset();  // closes what the bad clients hold, so the crowd stops at once
  crowd.Stop();
}

void OneSourceFillingThePlaces(double seconds, const std::string& database) {
  for (const char* per_address : {"0", "2"}) {
    auto server = StartServer({{"DebugLevel", "3"}, {"MaxConnectionsPerAddress", per_address}});
    const std::uint16_t port = server->port();
    const std::string good = RequestDocument(database, "select 1 as n");
    const std::string expected = Exchange(port, good).answer;
    Crowd crowd;
    crowd.Add(kEachKindOfBadClient, [&](const auto& stop) { IdleClient(port, "127.0.0.2", stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long failures = 0;
    const double rate = GoodRequestsPerSecond(
        1, seconds, [&] { return Exchange(port, good).answer == expected; }, &failures);
    std::printf("MaxConnectionsPerAddress %s: %8.0f requests/s answered, %ld refused\n",
                per_address, rate, failures);
    server.reset();
    crowd.Stop();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0 || argc > 2) {
    std::fprintf(stderr,
                 "Usage: gateway_robustness [SECONDS-PER-RUN (default 10)]\n"
                 "Requests per second of good clients with and without idle, slow, never-reading\n"
                 "clients and a silent database beside them.\n");
    return 2;
  }
  tessaly::testing::TempDir folder;
  const std::string database = tessaly::testing::EmptySqliteDatabase(folder.File("bench.db"));
  std::printf("%d good clients, 'select 1' on SQLite, %.0f s per run\n", kGoodClients, seconds);
  AmongBadPeers(seconds, database);
  std::printf("\n1 good client from 127.0.0.1, %d idle from 127.0.0.2, MaxThreadCount 5\n",
              kEachKindOfBadClient);
  OneSourceFillingThePlaces(seconds, database);
  return 0;
}
