// The pool's rules on connections of the test's own and a clock that moves only when told.

#include "platform/odbc/connection_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaly::platform {
namespace {

using Clock = ConnectionPool::Clock;

// What the test's connections did, by name.
struct Journal {
  std::vector<std::string> closed;
  std::vector<std::string> checked;  // asked to answer a query
};

struct FakeState {
  bool dead = false;
  bool answers = true;
  bool resets = true;
};

class FakeConnection final : public PooledConnection {
 public:
  FakeConnection(std::string name, std::u16string key, Journal& journal, FakeState state = {})
      : name_(std::move(name)), key_(std::move(key)), journal_(journal), state_(state) {}
  ~FakeConnection() override { journal_.closed.push_back(name_); }

  bool connected() const override { return true; }
  const std::u16string& pool_key() const override { return key_; }
  std::chrono::seconds check_after_idle() const override { return std::chrono::seconds(30); }
  bool Dead() const override { return state_.dead; }
  bool Reset() const override { return state_.resets; }
  bool Answers() const override {
    journal_.checked.push_back(name_);
    return state_.answers;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::u16string key_;
  Journal& journal_;
  FakeState state_;
};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  ConnectionPoolTest() { pool_.Configure({.idle_seconds = 60, .max_idle = 3, .drivers = {}}); }

  void Give(const std::string& name, std::u16string key = u"DSN=a", FakeState state = {},
            bool broken = false) {
    pool_.Give(std::make_unique<FakeConnection>(name, std::move(key), journal_, state), broken);
  }
  // The name of the connection Take hands out, or "" for none.
  std::string Take(const std::u16string& key = u"DSN=a") {
    taken_.push_back(pool_.Take(key));
    return taken_.back() ? static_cast<FakeConnection&>(*taken_.back()).name() : "";
  }
  void Wait(std::chrono::seconds seconds) { now_ += seconds; }

  Journal journal_;
  Clock::time_point now_{};
  ConnectionPool pool_{[this] { return now_; }, ConnectionPool::Reaper::kCaller};
  std::vector<std::unique_ptr<PooledConnection>> taken_;
};

TEST_F(ConnectionPoolTest, IdleConnectionsExpireAfterTheirTime) {
  Give("old");
  Wait(std::chrono::seconds(30));
  Give("young");
  Wait(std::chrono::seconds(29));
  pool_.CloseExpired();
  EXPECT_TRUE(journal_.closed.empty());
  Wait(std::chrono::seconds(1));
  pool_.CloseExpired();
  EXPECT_EQ(journal_.closed, std::vector<std::string>{"old"});
  EXPECT_EQ(pool_.counters().idle, 1u);
  Wait(std::chrono::seconds(30));
  pool_.CloseExpired();
  EXPECT_EQ(journal_.closed, (std::vector<std::string>{"old", "young"}));
  EXPECT_EQ(pool_.counters().closed, 2u);
}

TEST_F(ConnectionPoolTest, SurplusClosesTheOldestFirst) {
  for (const char* name : {"1", "2", "3", "4"}) Give(name);
  EXPECT_EQ(journal_.closed, std::vector<std::string>{"1"});
  // Lower limits close the surplus at once; switching the pool off closes every one.
  pool_.Configure({.idle_seconds = 60, .max_idle = 1, .drivers = {}});
  EXPECT_EQ(journal_.closed, (std::vector<std::string>{"1", "2", "3"}));
  pool_.Configure({});
  EXPECT_EQ(journal_.closed, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(pool_.counters().idle, 0u);
}

TEST_F(ConnectionPoolTest, TakeHandsOutTheMostRecentOfItsStringOnly) {
  Give("a1");
  Give("b1", u"DSN=b");
  Give("a2");
  EXPECT_EQ(Take(u"DSN=A"), "");  // byte-identical strings only
  EXPECT_EQ(Take(), "a2");
  EXPECT_EQ(Take(), "a1");
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(Take(u"DSN=b"), "b1");
  const PoolCounters counters = pool_.counters();
  EXPECT_EQ(counters.hits, 3u);
  EXPECT_EQ(counters.misses, 2u);
}

TEST_F(ConnectionPoolTest, DeadConnectionsAreClosedNotHandedOut) {
  Give("dead", u"DSN=a", {.dead = true, .answers = true, .resets = true});
  EXPECT_EQ(journal_.closed, std::vector<std::string>{"dead"});  // dead when given back
  // Broken by its request, or failing its reset: closed.
  Give("broken", u"DSN=a", {}, /*broken=*/true);
  Give("unreset", u"DSN=a", {.dead = false, .answers = true, .resets = false});
  EXPECT_EQ(journal_.closed, (std::vector<std::string>{"dead", "broken", "unreset"}));

  // Idle beyond its check time, a connection answers a query before it is handed out; one
  // that does not is closed and the next is tried.
  Give("silent", u"DSN=a", {.dead = false, .answers = false, .resets = true});
  Give("fresh");
  EXPECT_EQ(Take(), "fresh");
  EXPECT_TRUE(journal_.checked.empty());
  Give("fresh");
  taken_.clear();
  Wait(std::chrono::seconds(31));
  EXPECT_EQ(Take(), "fresh");
  EXPECT_EQ(journal_.checked, std::vector<std::string>{"fresh"});
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(journal_.checked, (std::vector<std::string>{"fresh", "silent"}));
  EXPECT_EQ(journal_.closed.back(), "silent");
}

TEST(ConnectionPoolLifetimeTest, DestroyingThePoolStopsItsReaperAndClosesTheIdle) {
  Journal journal;
  {
    ConnectionPool pool;  // the real clock and the pool's own reaper thread
    pool.Configure({.idle_seconds = 3600, .max_idle = 8, .drivers = {}});
    pool.Give(std::make_unique<FakeConnection>("kept", u"DSN=a", journal), false);
    EXPECT_TRUE(journal.closed.empty());
  }
  EXPECT_EQ(journal.closed, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace tessaly::platform
