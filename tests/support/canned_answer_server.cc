/*
 * Runs an epoll-based TCP server on loopback that gives each request the same answer, plus a
 * blocking client for one exchange. The constructor opens one listener per loop on a shared port
 * and starts the threads only when all of them are open. Each loop keeps its own map of
 * connections and moves them from reading through sending to draining; the loops share only the
 * answer, the mode and the stop eventfd, which they don't modify, so no lock is needed. The
 * destructor signals, joins, then closes.
 */
#include "tests/support/canned_answer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "protocol/end_marker.h"

namespace tessaly::testing {
namespace {

constexpr std::string_view kTerminator = protocol::kRequestTerminator;

// A listening socket on loopback at `port` (0: any) that shares its port with the others.
int OpenListener(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // Has to be set before bind, and on every listener: without it the second bind to the same port
  // would fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Finds the port the system picked when the listener was bound to port 0.
std::uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// One connection's progress: the request's end looked for, the answer sent, the client's
// close awaited.
struct Connection {
  enum class Phase { kReading, kSending, kDraining } phase = Phase::kReading;
  std::size_t terminator_matched = 0;  // bytes of kTerminator matched at the end of the input
  std::size_t sent = 0;
  bool waits_to_send = false;  // registered for EPOLLOUT
};

// Feeds `bytes` to the terminator search; true once the whole terminator has been seen.
bool SeesTerminator(Connection& connection, std::string_view bytes) {
  for (const char c : bytes) {
    std::size_t& matched = connection.terminator_matched;
    // No proper prefix of the terminator is also its suffix: a mismatch starts afresh.
    if (kTerminator[matched] != c) matched = 0;
    // Also tries the byte that broke a match as a new first byte, so "EEND" would still match
    // "END".
    if (kTerminator[matched] == c && ++matched == kTerminator.size()) return true;
  }
  return false;
}

}  // namespace

CannedAnswerServer::CannedAnswerServer(std::string answer, Mode mode)
    : answer_(std::move(answer)), mode_(mode) {
  stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // hardware_concurrency may return 0 when the number is unknown; at least one loop runs even
  // then.
  const unsigned loops = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < loops; ++i) {
    const int listener = OpenListener(port_);
    if (listener < 0) break;
    // The first listener fixes the port, and the later ones bind to the same number.
    if (port_ == 0) port_ = PortOf(listener);
    listeners_.push_back(listener);
  }
  // All or nothing: on a partial failure no thread starts and port() gives 0, while the destructor
  // closes whatever was opened.
  if (stop_ < 0 || listeners_.size() != loops) {
    port_ = 0;
    return;
  }
  for (int listener : listeners_) loops_.emplace_back([this, listener] { Loop(listener); });
}

CannedAnswerServer::~CannedAnswerServer() {
  if (stop_ >= 0) {
    const std::uint64_t one = 1;
    // The loops never read the eventfd, so this single write keeps it readable and wakes all of
    // them.
    [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
  }
  // Joining comes before the closes because running loops still use the listeners and the eventfd.
  for (std::thread& loop : loops_) loop.join();
  for (int listener : listeners_) close(listener);
  if (stop_ >= 0) close(stop_);
}

void CannedAnswerServer::Loop(int listener) const {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
  event.data.fd = stop_;
  epoll_ctl(epoll, EPOLL_CTL_ADD, stop_, &event);
  std::unordered_map<int, Connection> connections;
  const auto finish = [&](int fd) {
    connections.erase(fd);
    close(fd);  // also takes it out of the epoll set
  };
  // Sends what is left of the answer; then shuts down sending and waits for the client.
  const auto send_answer = [&](int fd, Connection& connection) {
    while (connection.sent < answer_.size()) {
      const ssize_t n = send(fd, answer_.data() + connection.sent, answer_.size() - connection.sent,
                             MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The socket's send buffer is full: wait for writability instead of input, and resume
        // later from `sent`.
        if (!connection.waits_to_send) {
          connection.waits_to_send = true;
          epoll_event out{};
          out.events = EPOLLOUT;
          out.data.fd = fd;
          epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &out);
        }
        return;
      }
      if (n <= 0) return finish(fd);
      connection.sent += static_cast<std::size_t>(n);
    }
    if (mode_ == Mode::kBare) return finish(fd);
    shutdown(fd, SHUT_WR);
    connection.phase = Connection::Phase::kDraining;
    // Back to waiting for input; a socket that never had to wait is still registered for EPOLLIN.
    if (connection.waits_to_send) {
      epoll_event in{};
      in.events = EPOLLIN;
      in.data.fd = fd;
      epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &in);
    }
  };
  char buffer[16 * 1024];
  epoll_event ready[64];
  for (;;) {
    const int count = epoll_wait(epoll, ready, 64, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    bool stopping = false;
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == stop_) {
        stopping = true;
        continue;
      }
      if (fd == listener) {
        for (;;) {
          const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          // Usually EAGAIN, the queue being empty. The listener is level-triggered, so connections
          // left in it are reported again.
          if (client < 0) break;
          connections.emplace(client, Connection{});
          epoll_event in{};
          in.events = EPOLLIN;
          in.data.fd = client;
          epoll_ctl(epoll, EPOLL_CTL_ADD, client, &in);
        }
        continue;
      }
      const auto found = connections.find(fd);
      if (found == connections.end()) continue;
      Connection& connection = found->second;
      if (connection.phase == Connection::Phase::kSending) {
        send_answer(fd, connection);
        continue;
      }
      for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) {  // the client closed (or reset)
          finish(fd);
          break;
        }
        // While draining, this test fails and the bytes read are simply dropped until the client
        // closes.
        if (connection.phase == Connection::Phase::kReading &&
            (mode_ == Mode::kBare ||
             SeesTerminator(connection, {buffer, static_cast<std::size_t>(got)}))) {
          connection.phase = Connection::Phase::kSending;
          send_answer(fd, connection);
          break;
        }
      }
    }
    // Checked after the whole batch, so events that arrived together with the stop signal are
    // still handled.
    if (stopping) break;
  }
  for (const auto& [fd, connection] : connections) close(fd);
  close(epoll);
}

bool BareExchange(std::uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The steps short-circuit, and a send that takes only part of the request counts as failure.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
  char buffer[4096];
  std::size_t received = 0;
  for (ssize_t got; ok && (got = recv(fd, buffer, sizeof buffer, 0)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      ok = false;
    else
      received += static_cast<std::size_t>(got);
  }
  close(fd);
  // A connection closed without a single byte of answer is a failure too.
  return ok && received > 0;
}

}  // namespace tessaly::testing
