/*
 * Drives one Readiness through flags that its lambdas read, and counts the probe's calls to tell a
 * fresh probe from a remembered answer.
 */
#include "server/service/readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessaly::server {
namespace {

TEST(ReadinessTest, NeedsTheListenerTheSettingsAndTheDatabaseProbedAtMostOnceASecond) {
  std::atomic<bool> listening{false}, readable{true}, answers{true};
  std::atomic<int> probes{0};
  Readiness readiness([&] { return listening.load(); }, [&] { return readable.load(); },
                      [&] {
                        ++probes;
                        return answers.load();
                      });
  EXPECT_FALSE(readiness.Ready());  // not yet listening
  listening = true;
  EXPECT_TRUE(readiness.Ready());
  readable = false;
  EXPECT_FALSE(readiness.Ready());
  readable = true;
  // Within the interval the last probe's result stands, however the database does meanwhile.
  answers = false;
  EXPECT_TRUE(readiness.Ready());
  EXPECT_EQ(probes, 1);
  // sleep_for waits at least the whole interval, so the remembered success has expired and this
  // call probes again.
  std::this_thread::sleep_for(Readiness::kProbeInterval);
  EXPECT_FALSE(readiness.Ready());
  EXPECT_EQ(probes, 2);

  // With a null probe the two other conditions decide alone.
  Readiness without_probe([] { return true; }, [] { return true; }, nullptr);
  EXPECT_TRUE(without_probe.Ready());
}

}  // namespace
}  // namespace tessaly::server
