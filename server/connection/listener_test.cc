#include "server/connection/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/socket_error_text.h"
#include "server/connection/connection_threads.h"
#include "server/connection/listener_services.h"
#include "testing/memory_event_sink.h"
#include "tests/support/connection_test_support.h"
#include "tests/support/free_port.h"

namespace tessaly::server {
namespace {

using namespace testing;  // the connection tests' helpers

// A TCP connection to 127.0.0.1:`port` from the loopback address 127.0.0.`source_host`.
int ConnectFrom(std::uint16_t port, int source_host = 1) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(source_host));
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  return fd;
}

// One request over a fresh connection; the answer, or "" when the server closed (or reset)
// the connection without one.
std::string Exchange(std::uint16_t port, std::string_view sql, int source_host = 1) {
  int fd = ConnectFrom(port, source_host);
  WriteAll(fd, RequestDocument("DSN=x", sql));  // a refused connection may reset the write
  std::string answer = ReadUntilClosed(fd);
  ::close(fd);
  return answer;
}

// DoWinsock on its own thread with test services: the real sockets (or a wrapper), an
// executor that answers with the SQL, settings that the "registry" below reloads, and
// connection threads that are joined at the end.
class ListenerHarness {
 public:
  // Threads the connections get: started and joined at the end, or taken from a set of
  // parked ones, as the service does.
  enum class Threads { kStarted, kParked };

  explicit ListenerHarness(platform::SocketApi* sockets = &platform::PosixSocketApi(),
                           Threads threads = Threads::kStarted)
      : port_(tessaly::testing::FreeLoopbackPort()) {
    settings_.SocketTimeout = 10;
    services_.connection.sockets = sockets;
    services_.connection.settings = &published_;
    services_.connection.socket_map = &table_;
    services_.connection.diagnostics = &diagnostics_;
    services_.connection.execute_sql = [](const Settings&, std::string_view, std::string_view sql,
                                          RequestReport&) { return AnswerPieces(sql); };
    services_.reload_settings = [this] {
      std::lock_guard lock(mutex_);
      if (std::exchange(fail_next_reload_, false)) throw std::bad_alloc();
      settings_.MaxThreadCount = registry_.MaxThreadCount;
      settings_.IPAllow = registry_.IPAllow;
      settings_.IPDeny = registry_.IPDeny;
      published_.Publish(settings_);
    };
    services_.on_listening = [this](std::uint16_t port) { bound_port_ = port; };
    services_.start_thread = [this, threads](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      if (refuse_threads_) return false;
      if (threads == Threads::kParked) return parked_threads_.Run(std::move(work));
      threads_.emplace_back(std::move(work));
      return true;
    };
  }

  ~ListenerHarness() {
    if (listener_.joinable()) Stop();
    // The works use this harness: each parks when it is done.
    EXPECT_TRUE(WaitFor([this] { return parked_threads_.parked() == parked_threads_.threads(); }));
    std::lock_guard lock(mutex_);
    for (std::thread& thread : threads_) thread.join();
  }

  // Starts the loop and waits until it accepts.
  void Start() {
    listener_ = std::thread([this] {
      result_ = DoWinsock(port_, &running_, services_);
      finished_ = true;
    });
    EXPECT_TRUE(WaitFor(
        [this] { return finished_ || Logged("1 DoWinsock reports waiting for a connection"); }));
  }

  // Clears the running flag, wakes the loop and returns its result.
  int Stop() {
    running_ = 0;
    WakeListener(port());
    EXPECT_TRUE(WaitFor([this] { return finished_.load(); }));
    listener_.join();
    return result_;
  }

  // Waits for the loop to end by itself and returns its result.
  int Result() {
    EXPECT_TRUE(WaitFor([this] { return finished_.load(); }));
    listener_.join();
    return result_;
  }

  // Listen on `address` instead of every local one; before Start().
  void ListenOn(platform::Ipv4Address address) { services_.address = address; }

  // What LoadSettings would find at the next accepted connection.
  void SetRegistry(std::uint32_t max_thread_count, std::string ip_allow, std::string ip_deny) {
    std::lock_guard lock(mutex_);
    registry_.MaxThreadCount = max_thread_count;
    registry_.IPAllow = std::move(ip_allow);
    registry_.IPDeny = std::move(ip_deny);
  }
  void FailNextReload() {
    std::lock_guard lock(mutex_);
    fail_next_reload_ = true;
  }
  void RefuseThreads() {
    std::lock_guard lock(mutex_);
    refuse_threads_ = true;
  }

  Lines Events() const { return EventLines(sink_->Events()); }
  bool Logged(const std::string& line) const {
    Lines events = Events();
    return std::find(events.begin(), events.end(), line) != events.end();
  }
  // The port the loop reported it bound once it listens, the one asked for before.
  std::uint16_t port() const { return bound_port_ != 0 ? bound_port_.load() : port_; }
  // Ask for port 0, so that the system chooses one; before Start().
  void AskForAnyPort() { port_ = 0; }
  SocketMap& table() { return table_; }
  const ConnectionThreads& parked_threads() const { return parked_threads_; }

 private:
  std::shared_ptr<platform::MemoryEventSink> sink_ = std::make_shared<platform::MemoryEventSink>();
  platform::ScopedDefaultEventSink scoped_sink_{sink_};
  std::uint16_t port_;
  std::atomic<std::uint16_t> bound_port_{0};
  Settings settings_;  // the version the next reload publishes
  PublishedSettings published_;
  const Diagnostics diagnostics_{published_.debug_level(), sink_};
  SocketMap table_;
  ListenerServices services_;
  std::atomic<int> running_{1};
  std::atomic<bool> finished_{false};
  int result_ = -1;
  std::thread listener_;
  std::mutex mutex_;
  Settings registry_;                 // guarded by mutex_
  bool fail_next_reload_ = false;     // guarded by mutex_
  bool refuse_threads_ = false;       // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
  ConnectionThreads parked_threads_;
};

TEST(ListenerTest, ServesEachConnectionAndStopsWithZero) {
  ListenerHarness listener;
  listener.Start();
  EXPECT_EQ(Exchange(listener.port(), "select 1"), Answer("select 1"));
  EXPECT_EQ(Exchange(listener.port(), "select 2"), Answer("select 2"));
  EXPECT_EQ(listener.Stop(), kListenerStopped);
  Lines events = listener.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(Lines(events.begin(), events.begin() + 3),
            (Lines{"1 DoWinsock reports establishing listener",
                   "1 DoWinsock reports waiting for a connection",
                   "1 DoWinsock reports connection established from127.0.0.1"}));
}

// A connection to another local address than the one listened on is refused by the system;
// the wake-up at the stop still reaches the loop.
TEST(ListenerTest, PortZeroListensOnThePortTheSystemChoseAndReportsIt) {
  ListenerHarness listener;
  listener.AskForAnyPort();
  listener.Start();
  ASSERT_NE(listener.port(), 0);
  EXPECT_EQ(Exchange(listener.port(), "select 1"), Answer("select 1"));
  EXPECT_EQ(listener.Stop(), kListenerStopped);  // woken on the reported port
}

TEST(ListenerTest, ListensOnlyOnTheGivenAddress) {
  ListenerHarness listener;
  listener.ListenOn({{127, 0, 0, 2}});
  listener.Start();
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(listener.port());
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(other, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  ::close(other);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  target.sin_addr.s_addr = htonl(0x7f000002u);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  WriteAll(fd, RequestDocument("DSN=x", "select 1"));
  EXPECT_EQ(ReadUntilClosed(fd), Answer("select 1"));
  ::close(fd);
  EXPECT_EQ(listener.Stop(), kListenerStopped);
}

// More entries than MaxThreadCount refuse; the comparison is unsigned, so "-1" is no limit.
TEST(ListenerTest, ConnectionLimitAdmitsMaxThreadCountPlusOne) {
  struct LimitCase {
    std::uint32_t max_thread_count;
    std::size_t open;  // connections held open before the probe
    bool admitted;
  };
  const LimitCase cases[] = {
      {0, 0, true}, {0, 1, false}, {5, 5, true}, {5, 6, false}, {0xffffffffu, 8, true},
  };
  for (const auto threads : {ListenerHarness::Threads::kStarted, ListenerHarness::Threads::kParked})
    for (const LimitCase& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.max_thread_count << " with " << c.open << " open, "
                   << (threads == ListenerHarness::Threads::kParked ? "parked" : "started"));
      ListenerHarness listener(&platform::PosixSocketApi(), threads);
      listener.SetRegistry(c.max_thread_count, "*;", "");
      listener.Start();
      // Connections served and finished before leave parked threads, not places taken.
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Exchange(listener.port(), "before"), Answer("before"));
        ASSERT_TRUE(WaitFor([&] { return listener.table().Size() == 0; }));
      }
      std::vector<int> held;
      for (std::size_t i = 0; i < c.open; ++i) {
        held.push_back(ConnectFrom(listener.port()));
        ASSERT_TRUE(WaitFor([&] { return listener.table().Size() == held.size(); }));
      }
      EXPECT_EQ(Exchange(listener.port(), "probe"), c.admitted ? Answer("probe") : "");
      for (int fd : held) ::close(fd);
    }
}

// A connection gets a parked thread when there is one: threads are started only while more
// connections are served at once than threads exist.
TEST(ListenerTest, ParkedThreadsServeTheNextConnections) {
  ListenerHarness listener(&platform::PosixSocketApi(), ListenerHarness::Threads::kParked);
  listener.SetRegistry(5, "*;", "");
  listener.Start();
  const ConnectionThreads& threads = listener.parked_threads();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Exchange(listener.port(), "one at a time"), Answer("one at a time"));
    ASSERT_TRUE(WaitFor([&] { return threads.parked() == 1; }));
    EXPECT_EQ(threads.threads(), 1u);
  }
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(ConnectFrom(listener.port()));
    ASSERT_TRUE(WaitFor([&] { return listener.table().Size() == held.size(); }));
  }
  EXPECT_EQ(threads.threads(), 3u);
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(WaitFor([&] { return threads.parked() == 3; }));
}

// The lists are those of the reload at each accepted connection.
TEST(ListenerTest, AddressFilterUsesTheSettingsReloadedForEachConnection) {
  ListenerHarness listener;
  listener.SetRegistry(5, "*;", "127.0.0.3;");
  listener.Start();
  EXPECT_EQ(Exchange(listener.port(), "a", 2), Answer("a"));
  EXPECT_EQ(Exchange(listener.port(), "b", 3), "");
  EXPECT_TRUE(listener.Logged("2 Connection rejected (in IP.deny) from: 127.0.0.3"));
  EXPECT_TRUE(listener.Logged("1 DoWinsock reports connection established from127.0.0.3"));
  listener.SetRegistry(5, "*;", "");
  EXPECT_EQ(Exchange(listener.port(), "c", 3), Answer("c"));
  listener.SetRegistry(5, "127.0.0.2;", "");
  EXPECT_EQ(Exchange(listener.port(), "d", 3), "");
  EXPECT_TRUE(listener.Logged("2 Connection rejected (not in IP.allow) from: 127.0.0.3"));
}

// A refused client is closed at once, even when it never closes its side, so the next client
// is served without delay.
TEST(ListenerTest, RefusedClientDoesNotHoldTheListener) {
  ListenerHarness listener;
  listener.SetRegistry(5, "*;", "127.0.0.3;");
  listener.Start();
  int refused = ConnectFrom(listener.port(), 3);
  EXPECT_EQ(ReadUntilClosed(refused, 5), "");
  EXPECT_EQ(Exchange(listener.port(), "next", 2), Answer("next"));
  ::close(refused);
}

// At the stop the connections still open are shut down: their clients read the end of data.
TEST(ListenerTest, StopShutsDownOpenConnections) {
  ListenerHarness listener;
  listener.Start();
  int held = ConnectFrom(listener.port());
  ASSERT_TRUE(WaitFor([&] { return listener.table().Size() == 1; }));
  EXPECT_EQ(listener.Stop(), kListenerStopped);
  EXPECT_EQ(listener.table().Size(), 0u);
  EXPECT_EQ(ReadUntilClosed(held, 5), "");
  ::close(held);
}

TEST(ListenerTest, PortInUseFailsWithThree) {
  ListenerHarness listener;
  int occupant = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  ASSERT_EQ(::bind(occupant, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(occupant, 1), 0);
  listener.Start();
  EXPECT_EQ(listener.Result(), kListenerFailed);
  EXPECT_EQ(listener.Events(),
            (Lines{"1 DoWinsock reports establishing listener",
                   "3 " + platform::ComposeSocketErrorText("establish listener", 10048)}));
  ::close(occupant);
}

TEST(ListenerTest, ConnectionWithoutAThreadIsClosedAndForgotten) {
  ListenerHarness listener;
  listener.RefuseThreads();
  listener.Start();
  EXPECT_EQ(Exchange(listener.port(), "select 1"), "");
  EXPECT_TRUE(listener.Logged("2 DoWinsock reports connection thread could not be started"));
  EXPECT_EQ(listener.table().Size(), 0u);
}

TEST(ListenerTest, ExceptionBeforeTheEntryTurnsOneConnectionAway) {
  ListenerHarness listener;
  listener.Start();
  listener.FailNextReload();
  EXPECT_EQ(Exchange(listener.port(), "select 1"), "");
  EXPECT_TRUE(listener.Logged("2 DoWinsock reports exception dispatching connection"));
  EXPECT_EQ(Exchange(listener.port(), "select 2"), Answer("select 2"));
}

// The first accept fails with a given Winsock code; later ones pass through.
class FailingAcceptSockets : public platform::SocketApiWrapper {
 public:
  explicit FailingAcceptSockets(int code)
      : SocketApiWrapper(platform::PosixSocketApi()), code_(code) {}
  platform::SocketHandle Accept(platform::SocketHandle listener,
                                platform::Ipv4Address* peer) override {
    if (!failed_.exchange(true)) {
      platform::SetLastSocketError(code_);
      return platform::kInvalidSocket;
    }
    return target().Accept(listener, peer);
  }

 private:
  const int code_;
  std::atomic<bool> failed_{false};
};

// Failures of one pending connection or of resources are logged and the loop goes on; a
// listening socket that is unusable ends it with 3.
TEST(ListenerTest, AcceptFailuresEndTheLoopOnlyWhenTheListenerIsUnusable) {
  struct AcceptCase {
    int code;
    bool goes_on;
  };
  const AcceptCase cases[] = {
      {10004, true}, {10053, true}, {10107, true},  {10024, true},
      {10055, true}, {8, true},     {10022, false}, {10038, false},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.code);
    FailingAcceptSockets sockets(c.code);
    ListenerHarness listener(&sockets);
    listener.Start();
    EXPECT_TRUE(WaitFor([&] {
      return listener.Logged("2 " + platform::ComposeSocketErrorText("accept connection", c.code));
    }));
    if (c.goes_on) {
      EXPECT_EQ(Exchange(listener.port(), "after"), Answer("after"));
      EXPECT_EQ(listener.Stop(), kListenerStopped);
    } else {
      EXPECT_EQ(listener.Result(), kListenerFailed);
    }
  }
}

}  // namespace
}  // namespace tessaly::server
