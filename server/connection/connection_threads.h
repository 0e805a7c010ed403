#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tessaly::server {

// The threads that serve connections. Each work handed to Run gets a thread of its own, as a
// started thread would be: one parked after its last work when there is one, else a new one.
// A thread whose work is done parks; one left parked for the idle time ends. So the set never
// holds more threads than works ran at once (which the connection limit bounds), and shrinks
// back when the load falls. The most recently parked thread is taken first, so that the ones
// not needed are those that time out.
//
// Any number of callers (one per listener) may hand works at once; the set does not care
// which listener a connection came from.
class ConnectionThreads {
 public:
  static constexpr std::chrono::milliseconds kDefaultIdleTime = std::chrono::seconds(30);

  explicit ConnectionThreads(std::chrono::milliseconds idle_time = kDefaultIdleTime);
  // Parked threads end at once and running ones after their work; does not wait for them.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // The idle time of threads that park from now on.
  void SetIdleTime(std::chrono::milliseconds idle_time);

  // Runs `work` on a thread of its own without waiting for it; false when no thread is
  // parked and none could be started (`work` has then not run and will not). An exception
  // that leaves `work` ends that work only.
  bool Run(std::function<void()> work);

  // The threads that exist now, parked or running a work, and those of them parked.
  std::size_t threads() const;
  std::size_t parked() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaly::server
