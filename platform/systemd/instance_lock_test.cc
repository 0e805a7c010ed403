/*
 * Checks the flock-based instance lock against real files, both between two objects in one process
 * and across fork. The tests that take locks point TESSALY_LOCK_DIR at a temporary folder, so they
 * do not meet locks held elsewhere on the machine. Child processes hand their result back as an
 * exit status.
 */
#include "platform/systemd/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstReleases) {
  TempDir dir;
  ScopedEnv lock_dir("TESSALY_LOCK_DIR", dir.path().string());
  auto first = NewFlockInstanceLock();
  auto second = NewFlockInstanceLock();
  ASSERT_TRUE(first->TryAcquire("Tessaly Gateway"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("tessaly-gateway.lock")));
  // Each object opens the file itself, and flock conflicts between separate opens even within one
  // process.
  EXPECT_FALSE(second->TryAcquire("Tessaly Gateway"));

  // Another process sees the same lock.
  pid_t child = fork();
  // _exit skips destructors, so the child does not run the clean-up of objects it shares with the
  // parent.
  if (child == 0) _exit(NewFlockInstanceLock()->TryAcquire("Tessaly Gateway") ? 0 : 1);
  int status = 0;
  // The child inherited a copy of the first lock's descriptor, and a flock lasts until every copy
  // is closed. Only after the child has ended can the Release below free it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1);

  first->Release();
  EXPECT_TRUE(second->TryAcquire("Tessaly Gateway"));
}

TEST(InstanceLockTest, EndOfTheHoldingProcessDropsTheLock) {
  TempDir dir;
  ScopedEnv lock_dir("TESSALY_LOCK_DIR", dir.path().string());
  pid_t child = fork();
  if (child == 0) {
    auto lock = NewFlockInstanceLock();
    _exit(lock->TryAcquire("Tessaly Gateway") ? 0 : 1);  // ends without Release
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(NewFlockInstanceLock()->TryAcquire("Tessaly Gateway"));
}

TEST(InstanceLockTest, PlantedSymbolicLinkIsNotFollowed) {
  TempDir dir;
  ScopedEnv lock_dir("TESSALY_LOCK_DIR", dir.path().string());
  std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("tessaly-gateway.lock"));
  // O_NOFOLLOW makes open fail on the link, so flock is never reached.
  EXPECT_FALSE(NewFlockInstanceLock()->TryAcquire("Tessaly Gateway"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
}

TEST(InstanceLockTest, DirectoryComesFromTheEnvironmentFirst) {
  ScopedEnv lock_dir("TESSALY_LOCK_DIR", "/some/where");
  EXPECT_EQ(InstanceLockDirectory(), "/some/where");
}

}  // namespace
}  // namespace tessaly::platform
