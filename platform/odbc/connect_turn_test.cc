/*
 * Checks the environment rule against a table of variable settings, the thread's codeset during
 * and after a ThreadUtf8CharacterType scope, and the time limit on a turn that is already held.
 * The table rows work on the real process environment, which the code under test reads afresh at
 * each call.
 */
#include "platform/odbc/connect_turn.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/scoped_env.h"

namespace tessaly::platform {
namespace {

using testing::ScopedEnv;

struct LocaleEnvironment {
  std::optional<std::string> all, ctype, lang;
};

TEST(ConnectTurnTest, EnvironmentCharacterTypeFollowsThePrecedenceOfTheVariables) {
  struct Case {
    LocaleEnvironment environment;
    bool is_c;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt}, true},
      {{std::nullopt, std::nullopt, "C.UTF-8"}, false},
      {{std::nullopt, "C", "de_DE.UTF-8"}, true},
      {{std::nullopt, "POSIX", std::nullopt}, true},
      {{"C", "de_DE.UTF-8", "de_DE.UTF-8"}, true},
      {{"de_DE.UTF-8", "C", "C"}, false},
      // An empty variable counts as unset.
      {{"", "", "C.UTF-8"}, false},
      {{"", "", ""}, true},
  };
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.environment.all);
    ScopedEnv ctype("LC_CTYPE", c.environment.ctype);
    ScopedEnv lang("LANG", c.environment.lang);
    EXPECT_EQ(EnvironmentCharacterTypeIsC(), c.is_c)
        << c.environment.all.value_or("-") << " " << c.environment.ctype.value_or("-") << " "
        << c.environment.lang.value_or("-");
    // Whatever the row set, the answer must now be C, even where LANG still names another locale.
    UseCCharacterTypeInEnvironment();
    EXPECT_TRUE(EnvironmentCharacterTypeIsC());
  }
}

TEST(ConnectTurnTest, ThreadCharacterTypeIsUtf8OnlyWhileHeld) {
  // Copied into a string, because later locale calls may overwrite or invalidate the text
  // nl_langinfo returns.
  const std::string before = nl_langinfo(CODESET);
  {
    ThreadUtf8CharacterType utf8;
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
  }
  EXPECT_EQ(nl_langinfo(CODESET), before);
}

TEST(ConnectTurnTest, TurnIsHeldByOneAtATime) {
  ConnectTurn turn;
  HeldConnectTurn first(turn, std::chrono::seconds(1));
  ASSERT_TRUE(first.held());
  // A second waiter gives up after its limit instead of waiting for ever.
  std::thread([&turn] {
    // `first` lives until after the join, so the turn stays taken for this thread's whole wait.
    EXPECT_FALSE(HeldConnectTurn(turn, std::chrono::seconds(1)).held());
  }).join();
}

}  // namespace
}  // namespace tessaly::platform
