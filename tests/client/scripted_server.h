#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::testing {

// One step of a ScriptedServer's answer.
struct ServerStep {
  enum class Kind {
    kSend,   // write `bytes` in one write
    kPause,  // sleep `pause` (so that what follows arrives in a separate read), whatever
             // the client does meanwhile
    kHold,   // keep the connection open, silent, until the client closes its side (bounded)
  };
  Kind kind;
  std::string bytes;
  std::chrono::milliseconds pause{0};
};

ServerStep Send(std::string bytes);
ServerStep Pause(std::chrono::milliseconds pause = std::chrono::milliseconds(150));
ServerStep Hold();

// What the server saw of the one connection it served.
struct ServedConnection {
  std::string request;         // every byte received before the answer began
  bool client_closed = false;  // the client shut its side down while the server held on
};

// A stand-in for the server on 127.0.0.1 (a port the kernel picks) that serves exactly one
// connection on its own thread: it reads the request until "</request>\r\n" arrives, the
// client shuts down its side or 5 seconds pass, then plays its steps and closes. Every wait
// is bounded (a kHold gives up after 10 seconds), so a test never hangs; a server that is
// destroyed before a client came stops waiting at once.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ServerStep> steps);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits (at most 15 seconds) until the connection has been served; an empty result
  // with a test failure when it never was.
  ServedConnection Served();
  // True once the server has closed the connection.
  bool closed() const { return closed_.load(); }

 private:
  void Serve(std::vector<ServerStep> steps);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::promise<ServedConnection> served_promise_;
  std::future<ServedConnection> served_;
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

}  // namespace tessaly::testing
