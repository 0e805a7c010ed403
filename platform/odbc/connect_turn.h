#pragma once

// Locale rules of the ODBC binding, and the connect turn that one of them needs.
//
// The driver manager converts the texts of the wide calls for a driver that offers only the
// narrow ones (the SQLite driver does) with the character set that LC_CTYPE has when the
// connection's handles are made, and psqlODBC converts texts with the LC_CTYPE of the moment.
// The system's narrow texts are UTF-8 throughout, so every call of the binding into the
// driver manager runs with the thread's own LC_CTYPE set to C.UTF-8
// (ThreadUtf8CharacterType); the process's locale stays as it is.
//
// psqlODBC sets the process's LC_CTYPE from the environment in every connect and reads the
// name setlocale returns. For any locale but C, glibc allocates that name and frees the one
// before, so two such connects at once can read a freed name: connects of a driver with
// DriverTraits::needs_connect_turn take the connect turn, one at a time, unless the
// environment's character type is C or POSIX (then setlocale only installs glibc's built-in
// locale, whose name is never freed). The server pins the environment to that
// (UseCCharacterTypeInEnvironment) before its threads start. Other drivers' connects, and
// all disconnects, never take the turn.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessaly::platform {

// The longest wait for the turn when the connection has no login time limit of its own.
inline constexpr std::chrono::seconds kMaxConnectTurnWait{60};

// The turn: held by one connect at a time, waited for with a time limit. The binding's
// database object owns the one its connects take. (A std::timed_mutex would do, but its timed
// lock is not seen by the thread sanitizer.)
class ConnectTurn {
 public:
  ConnectTurn() = default;
  ConnectTurn(const ConnectTurn&) = delete;
  ConnectTurn& operator=(const ConnectTurn&) = delete;

 private:
  friend class HeldConnectTurn;
  bool Take(std::chrono::seconds limit);
  void Give();

  std::mutex mutex_;
  std::condition_variable free_;
  bool taken_ = false;
};

// Holds `turn` for its lifetime, if it came within the limit.
class HeldConnectTurn {
 public:
  // Waits at most `limit` (zero: kMaxConnectTurnWait). `turn` must outlive the object.
  HeldConnectTurn(ConnectTurn& turn, std::chrono::seconds limit);
  ~HeldConnectTurn();
  HeldConnectTurn(const HeldConnectTurn&) = delete;
  HeldConnectTurn& operator=(const HeldConnectTurn&) = delete;

  bool held() const { return held_; }

 private:
  ConnectTurn& turn_;
  bool held_ = false;
};

// True when LC_CTYPE as the environment gives it (LC_ALL, else LC_CTYPE, else LANG) is the
// C locale, so that connects of turn-taking drivers need not take turns. Reads the
// environment at every call.
bool EnvironmentCharacterTypeIsC();

// Makes the environment's character type C: LC_CTYPE=C, and LC_ALL removed when it names
// another locale. For the start of a process, before any other thread runs (setenv is not
// safe while another thread reads the environment).
void UseCCharacterTypeInEnvironment();

// Sets the calling thread's LC_CTYPE to C.UTF-8 for its lifetime (the thread's other
// categories keep their values), and puts the thread's locale back afterwards.
class ThreadUtf8CharacterType {
 public:
  ThreadUtf8CharacterType();
  ~ThreadUtf8CharacterType();
  ThreadUtf8CharacterType(const ThreadUtf8CharacterType&) = delete;
  ThreadUtf8CharacterType& operator=(const ThreadUtf8CharacterType&) = delete;

 private:
  void* previous_ = nullptr;  // the thread's locale_t before
};

}  // namespace tessaly::platform
