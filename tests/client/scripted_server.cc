/*
 * Plays a scripted answer to one loopback client on a background thread. The constructor opens the
 * listener and learns its port before it starts the thread that runs Serve. Serve hands its record
 * to the test thread through a promise, on which Served waits; it sets closed_ first, so closed()
 * is already true when the record of a served connection arrives.
 */
#include "tests/client/scripted_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::testing {
namespace {

constexpr int kAcceptWaitMs = 10000;
constexpr int kRequestWaitMs = 5000;
constexpr int kHoldWaitMs = 10000;

bool WaitReadable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) > 0;
}

// Reads until `terminator` has arrived, the peer closes its side or `timeout_ms` pass.
// True when the peer closed.
bool ReadUntil(int fd, const std::string& terminator, int timeout_ms, std::string* received) {
  // One deadline covers all reads, so a client that sends in small pieces cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  // An empty terminator means reading until close or timeout; find would match it at once, hence
  // the separate test.
  while (terminator.empty() || received->find(terminator) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd, static_cast<int>(left.count()))) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    received->append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

}  // namespace

ServerStep Send(std::string bytes) { return {ServerStep::Kind::kSend, std::move(bytes), {}}; }
ServerStep Pause(std::chrono::milliseconds pause) { return {ServerStep::Kind::kPause, "", pause}; }
ServerStep Hold() { return {ServerStep::Kind::kHold, "", {}}; }

ScriptedServer::ScriptedServer(std::vector<ServerStep> steps)
    : served_(served_promise_.get_future()) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the kernel pick; getsockname then reads back the choice.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listener_, 4) ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length)) {
    ADD_FAILURE() << "the scripted server cannot listen on loopback";
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&ScriptedServer::Serve, this, std::move(steps));
}

ScriptedServer::~ScriptedServer() {
  // Wakes a wait for a connection that never came.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  // The thread may still be using the listener, so closing it before the join could hand its
  // number to another file.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

ServedConnection ScriptedServer::Served() {
  if (!thread_.joinable() ||
      served_.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    ADD_FAILURE() << "the scripted server served no connection";
    return {};
  }
  return served_.get();
}

void ScriptedServer::Serve(std::vector<ServerStep> steps) {
  ServedConnection served;
  if (!WaitReadable(listener_, kAcceptWaitMs)) {
    served_promise_.set_value(served);
    return;
  }
  const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) {
    served_promise_.set_value(served);
    return;
  }
  bool client_closed = ReadUntil(connection, "</request>\r\n", kRequestWaitMs, &served.request);
  for (const ServerStep& step : steps) {
    switch (step.kind) {
      // MSG_NOSIGNAL keeps a client that has already gone from ending the test process with
      // SIGPIPE.
      case ServerStep::Kind::kSend:
        ::send(connection, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        break;
      case ServerStep::Kind::kPause:
        std::this_thread::sleep_for(step.pause);
        break;
      case ServerStep::Kind::kHold: {
        std::string ignored;
        // A close seen while reading the request counts too and ends the hold at once. Without a
        // hold step, client_closed stays false in the record.
        client_closed = client_closed || ReadUntil(connection, "", kHoldWaitMs, &ignored);
        served.client_closed = client_closed;
        break;
      }
    }
  }
  ::close(connection);
  closed_ = true;
  served_promise_.set_value(std::move(served));
}

}  // namespace tessaly::testing
