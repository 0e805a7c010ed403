/*
 * Lets one connect at a time through by a flag under a mutex, works out from the environment
 * whether the character type is C, and switches the calling thread's locale for a scope.
 * HeldConnectTurn pairs Take with Give, and gives back only a turn it got.
 */
#include "platform/odbc/connect_turn.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tessaly::platform {
namespace {

const char* NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool IsCLocaleName(std::string_view name) { return name == "C" || name == "POSIX"; }

// A C.UTF-8 character type over the thread's current other categories: made once and never
// freed, since threads may use it until the process ends.
locale_t Utf8CharacterType() {
  static const locale_t utf8 = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return made != static_cast<locale_t>(nullptr) ? made : LC_GLOBAL_LOCALE;
  }();
  return utf8;
}

}  // namespace

bool ConnectTurn::Take(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting and after each wake-up, so a free turn is taken at once
  // and a spurious wake-up takes nothing.
  if (!free_.wait_for(lock, limit, [this] { return !taken_; })) return false;
  taken_ = true;
  return true;
}

void ConnectTurn::Give() {
  {
    std::lock_guard lock(mutex_);
    taken_ = false;
  }
  free_.notify_one();
}

HeldConnectTurn::HeldConnectTurn(ConnectTurn& turn, std::chrono::seconds limit)
    : turn_(turn), held_(turn.Take(limit.count() > 0 ? limit : kMaxConnectTurnWait)) {}

HeldConnectTurn::~HeldConnectTurn() {
  if (held_) turn_.Give();
}

bool EnvironmentCharacterTypeIsC() {
  // The first variable that is not empty decides alone: LC_ALL=de_DE.UTF-8 with LC_CTYPE=C is not
  // C.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const char* value = NonEmptyVariable(name)) return IsCLocaleName(value);
  }
  return true;
}

void UseCCharacterTypeInEnvironment() {
  const char* all = NonEmptyVariable("LC_ALL");
  // LC_ALL outranks LC_CTYPE, so another locale left there would hide the value set next.
  if (all != nullptr && !IsCLocaleName(all)) unsetenv("LC_ALL");
  setenv("LC_CTYPE", "C", 1);
}

ThreadUtf8CharacterType::ThreadUtf8CharacterType() : previous_(uselocale(Utf8CharacterType())) {}

ThreadUtf8CharacterType::~ThreadUtf8CharacterType() { uselocale(static_cast<locale_t>(previous_)); }

}  // namespace tessaly::platform
