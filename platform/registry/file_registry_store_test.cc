#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::platform {
namespace {

using ::tessaly::testing::ReadFile;
using ::tessaly::testing::ScopedEnv;
using ::tessaly::testing::TempDir;
using ::tessaly::testing::WriteFile;

constexpr Hive kMachine = Hive::HKEY_LOCAL_MACHINE;
constexpr std::string_view kKey = "SOFTWARE\\Tessaly";

// Sorted because directory iteration has no defined order, and callers compare the whole list.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileRegistryStoreTest, MissingFileIsAnEmptyRegistryUntilTheFirstChange) {
  TempDir dir;
  // Neither "etc" nor "tessaly" exists yet, so the first Apply has to create both folders.
  const std::filesystem::path path = dir.path() / "etc" / "tessaly" / "registry.reg";
  auto store = OpenRegistryStore(path);
  EXPECT_EQ(store->ReadText(kMachine, kKey, "ListenerPort", 256), std::nullopt);
  EXPECT_FALSE(store->KeyExists(kMachine, kKey));
  // The reads above must not create the file; only a change does.
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_FALSE(store->Apply(RegistryBatch().SetString(kMachine, std::string(kKey), "A", "1")));
  EXPECT_EQ(ReadFile(path), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"A\"=\"1\"\n");
  // Only the file and its lock file remain: the new contents' temporary file was renamed.
  EXPECT_EQ(FolderEntries(path.parent_path()),
            (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST(FileRegistryStoreTest, ReadsWhatAnotherWriterLeft) {
  TempDir dir;
  const std::string path = dir.File("registry.reg");
  auto store = OpenRegistryStore(path);
  // Same length each time, so only the contents tell the versions apart.
  for (const char* value : {"1", "2", "3"}) {
    WriteFile(path,
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"V\"=\"" + std::string(value) + "\"\n");
    EXPECT_EQ(store->ReadText(kMachine, kKey, "V", 256), value);
    auto other = OpenRegistryStore(path);
    // The second store shares no cache with the first, so `store` can find W only by noticing that
    // the file was replaced since its last read.
    ASSERT_FALSE(other->Apply(RegistryBatch().SetString(kMachine, std::string(kKey), "W", value)));
    EXPECT_EQ(store->ReadText(kMachine, kKey, "W", 256), value);
  }
}

TEST(FileRegistryStoreTest, SnapshotAnswersFromTheVersionItReadWithTheStoresRules) {
  TempDir dir;
  const std::string path = dir.File("registry.reg");
  auto store = OpenRegistryStore(path);
  WriteFile(
      path,
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\\Sub]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n"
      "\"V\"=\"1\"\n");
  std::shared_ptr<const RegistryStore> first = store->Snapshot();
  // Replaced by a writer's rename, then rewritten in place with contents of the same length.
  ASSERT_FALSE(store->Apply(RegistryBatch().DeleteKey(kMachine, "SOFTWARE\\Tessaly\\Sub")));
  WriteFile(path, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"V\"=\"2\"\n");
  std::shared_ptr<const RegistryStore> of_first = first->Snapshot();
  for (const RegistryStore* snapshot : {first.get(), of_first.get()}) {
    EXPECT_EQ(snapshot->ReadText(kMachine, "software\\TESSALY", "v", 2), "1");
    EXPECT_EQ(snapshot->ReadText(kMachine, kKey, "V", 1), std::nullopt);  // no room for the zero
    EXPECT_EQ(snapshot->ListSubkeys(kMachine, kKey), std::vector<std::string>{"Sub"});
  }
  std::shared_ptr<const RegistryStore> second = store->Snapshot();
  EXPECT_EQ(second->ReadText(kMachine, kKey, "V", 256), "2");
  EXPECT_FALSE(second->KeyExists(kMachine, "SOFTWARE\\Tessaly\\Sub"));
  std::filesystem::remove(path);
  EXPECT_EQ(second->ReadText(kMachine, kKey, "V", 256), "2");
  EXPECT_FALSE(store->Snapshot()->KeyExists(kMachine, kKey));
}

// Rewrites `path` in place (the same inode) with `contents` and sets its modification time
// back to `modified`, as an editor that keeps the times would.
void RewriteKeepingTheTime(const std::string& path, const std::string& contents,
                           const timespec& modified) {
  WriteFile(path, contents);
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Edits that keep the file's inode, size and modification time are read all the same: those
// made soon after a read (within one step of the clock the file's times are stamped from),
// and those made after the file's stamps have settled, known by the change time.
TEST(FileRegistryStoreTest, AnEditThatKeepsTheSizeAndTheTimeIsReadAtTheNextRead) {
  TempDir dir;
  const std::string path = dir.File("registry.reg");
  const auto version = [](int n) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"V\"=\"" + std::to_string(n) + "\"\n";
  };
  const timespec modified{1600000000, 0};
  auto store = OpenRegistryStore(path);
  for (int n = 10; n < 40; ++n) {  // one length for all
    RewriteKeepingTheTime(path, version(n), modified);
    EXPECT_EQ(store->ReadText(kMachine, kKey, "V", 256), std::to_string(n));
  }
  const std::shared_ptr<const RegistryStore> before = store->Snapshot();
  EXPECT_EQ(store->Snapshot(), before);                          // unchanged: the same snapshot
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the stamps settle
  EXPECT_EQ(store->Snapshot(), before);
  RewriteKeepingTheTime(path, version(40), modified);
  const std::shared_ptr<const RegistryStore> after = store->Snapshot();
  EXPECT_NE(after, before);
  EXPECT_EQ(after->ReadText(kMachine, kKey, "V", 256), "40");
}

TEST(FileRegistryStoreTest, ChangeKeepsTheFilesModeOwnerAndOtherContents) {
  TempDir dir;
  const std::string path = dir.File("registry.reg");
  const std::string before = "REGEDIT4\n; admin note\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n";
  WriteFile(path, before);
  // 0600 differs from the 0644 that Apply gives a file it creates, so falling back to that default
  // would show below.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();  // root gives it to nobody
  // A group of -1 leaves the group as it is. Without root the owner is the current user, so this
  // call changes nothing.
  ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
  ASSERT_FALSE(OpenRegistryStore(path)->Apply(
      RegistryBatch().SetString(kMachine, std::string(kKey), "DebugLevel", "2")));
  // The new value goes under the existing key, and the header and the comment line stay byte for
  // byte.
  EXPECT_EQ(ReadFile(path), before + "\"DebugLevel\"=\"2\"\n");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, owner);
}

TEST(FileRegistryStoreTest, UnreadablePathReadsEmptyAndRefusesChanges) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "registry.reg";
  std::filesystem::create_directory(path);  // a folder where the file should be
  auto store = OpenRegistryStore(path);
  // Opening a folder for reading succeeds, so it is the check for a regular file that makes this
  // read empty and makes the change below fail.
  EXPECT_EQ(store->ReadText(kMachine, kKey, "V", 256), std::nullopt);
  EXPECT_TRUE(store->Apply(RegistryBatch().SetString(kMachine, std::string(kKey), "V", "1")));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A file cut off by an edit that is not atomic, or one above the size bound (known from its
// size: a sparse file of 4 GiB is never read), reads as an empty registry; a change keeps a
// cut-off file's lines and refuses a file above the bound.
TEST(FileRegistryStoreTest, AFileNotWellFormedOrAboveTheBoundReadsEmpty) {
  const std::string key_line = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n";
  const std::string value_line = "\"V\"=\"1\"\n";
  const auto padded_to = [&](std::size_t size) {
    std::string text = key_line + value_line + ";";
    text.resize(size - 1, 'x');
    return text + "\n";
  };
  TempDir dir;
  const std::string path = dir.File("registry.reg");
  auto store = OpenRegistryStore(path);

  WriteFile(path, padded_to(kMaxRegistryFileBytes));
  EXPECT_EQ(store->ReadText(kMachine, kKey, "V", 256), "1");
  WriteFile(path, padded_to(kMaxRegistryFileBytes + 1));
  EXPECT_EQ(store->ReadText(kMachine, kKey, "V", 256), std::nullopt);
  EXPECT_FALSE(store->KeyExists(kMachine, kKey));

  WriteFile(path, key_line + value_line);
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{4} << 30), 0);
  EXPECT_FALSE(store->Snapshot()->KeyExists(kMachine, kKey));
  EXPECT_EQ(store->Apply(RegistryBatch().SetString(kMachine, std::string(kKey), "W", "2")),
            std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{4} << 30);

  const std::string cut_off = key_line + value_line + "\"Drivers.Allow\"=\"sh";
  WriteFile(path, cut_off);
  EXPECT_EQ(store->ReadText(kMachine, kKey, "V", 256), std::nullopt);
  ASSERT_FALSE(store->Apply(RegistryBatch().SetString(kMachine, std::string(kKey), "W", "2")));
  EXPECT_NE(ReadFile(path).find("\"Drivers.Allow\"=\"sh"), std::string::npos);
  EXPECT_EQ(store->ReadText(kMachine, kKey, "W", 256), std::nullopt);
}

TEST(FileRegistryStoreTest, AFifoInPlaceOfTheFileReadsEmptyWithoutWaitingAndIsNotReplaced) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "registry.reg";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Should a read wait for a writer after all, one comes after 10 s, so the test still ends.
  std::atomic<bool> done{false};
  std::atomic<bool> rescued{false};
  // Waits up to 10 s for `done`, then keeps trying to open the write end. A non-blocking open for
  // writing fails while nobody has the FIFO open for reading, so `rescued` becomes true only if a
  // reader was there at that moment. Opening and closing the write end would release a reader
  // stuck in open or read.
  std::thread rescuer([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (; !done; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        rescued = true;
        ::close(fd);
      }
    }
  });
  auto store = OpenRegistryStore(path);
  // These checks are EXPECT, not ASSERT: an early return would destroy the thread while it is
  // still joinable, which ends the whole program.
  EXPECT_EQ(store->ReadText(kMachine, kKey, "V", 256), std::nullopt);
  EXPECT_FALSE(store->KeyExists(kMachine, kKey));
  EXPECT_FALSE(store->Snapshot()->KeyExists(kMachine, kKey));
  EXPECT_EQ(store->Apply(RegistryBatch().SetString(kMachine, std::string(kKey), "V", "1")),
            std::make_error_code(std::errc::invalid_argument));
  // Must come before the join, since the rescuer's second loop ends only on `done`.
  done = true;
  rescuer.join();
  EXPECT_FALSE(rescued);
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST(FileRegistryStoreTest, InvalidChangeLeavesTheFileAlone) {
  TempDir dir;
  const std::string path = dir.File("registry.reg");
  WriteFile(path, "REGEDIT4\n");
  // The line break in the value is refused while the change is made in memory, before a temporary
  // file is written.
  EXPECT_EQ(OpenRegistryStore(path)->Apply(RegistryBatch().SetString(kMachine, "A", "V", "a\nb")),
            std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(ReadFile(path), "REGEDIT4\n");
}

// Two processes change the file at the same moment, many times over; the lock must make
// every change of both survive.
TEST(FileRegistryStoreTest, ConcurrentWriterProcessesLoseNothing) {
  TempDir dir;
  const std::string path = dir.File("registry.reg");
  constexpr int kWriters = 2;
  constexpr int kChangesEach = 40;
  // The pipe is a starting gate. Nothing is ever written to it; a read returns once no process
  // holds the write end, so each child closes its inherited copy and the parent closes its own
  // after the last fork.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it never runs the destructors of objects copied from the
    // parent, such as `dir`, nor the rest of the test program.
    if (child == 0) {
      ::close(start[1]);
      char go;
      ssize_t ignored = ::read(start[0], &go, 1);  // returns at the parent's close
      (void)ignored;
      auto store = OpenRegistryStore(path);
      bool ok = true;
      for (int i = 0; i < kChangesEach; ++i) {
        // A failed change clears `ok` but doesn't stop the loop; the exit status reports it to the
        // parent.
        ok &= !store->Apply(RegistryBatch().SetString(
            kMachine, std::string(kKey), "W" + std::to_string(writer) + "_" + std::to_string(i),
            std::to_string(writer)));
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = OpenRegistryStore(path);
  // The names W0_0 to W1_39 are all different, so all 80 must be present. A writer that replaced
  // the file from contents read before the other's change would drop at least one.
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kChangesEach; ++i) {
      const std::string name = "W" + std::to_string(writer) + "_" + std::to_string(i);
      EXPECT_EQ(store->ReadText(kMachine, kKey, name, 256), std::to_string(writer)) << name;
    }
  }
}

// DefaultRegistryPath() as the user `uid` sees it: as root, asked in a child process that
// gave up root; otherwise asked here. nullopt when the child could not answer.
std::optional<std::string> DefaultRegistryPathAs(uid_t uid) {
  if (::geteuid() == uid) return DefaultRegistryPath().string();
  int answer[2];
  if (::pipe(answer) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    // Sets the real, effective and saved ids together; the effective one is what
    // DefaultRegistryPath() looks at. The environment came along with the fork, so the caller's
    // ScopedEnv values apply here too.
    if (::setresuid(uid, uid, uid) != 0) ::_exit(1);
    const std::string path = DefaultRegistryPath().string();
    ::_exit(::write(answer[1], path.data(), path.size()) == static_cast<ssize_t>(path.size()) ? 0
                                                                                              : 1);
  }
  ::close(answer[1]);
  std::string path;
  char buffer[256];
  // Reads until the child's end closes. The parent closed its own write end first, otherwise this
  // loop would wait forever.
  for (ssize_t count; (count = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
    path.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(answer[0]);
  int status = 0;
  // A failed fork is noticed only here; the loop above then ends at once, as no writer is left.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return path;
}

TEST(DefaultRegistryPathTest, FollowsTheEnvironmentAndTheUser) {
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  // Fixed values keep the expected paths independent of the account that runs the test.
  ScopedEnv config("XDG_CONFIG_HOME", "/home/u/conf");
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv registry("TESSALY_REGISTRY", "/srv/test/registry.reg");
    EXPECT_EQ(DefaultRegistryPathAs(user), "/srv/test/registry.reg");
    EXPECT_EQ(DefaultRegistryPath(), "/srv/test/registry.reg");
  }
  ScopedEnv registry("TESSALY_REGISTRY", "");  // empty counts as unset
  // Root is decided before XDG_CONFIG_HOME is looked at, so the value set above has no effect on
  // it.
  if (::geteuid() == 0) {
    EXPECT_EQ(DefaultRegistryPath(), "/etc/tessaly/registry.reg");
  }
  EXPECT_EQ(DefaultRegistryPathAs(user), "/home/u/conf/tessaly/registry.reg");
  // Without XDG_CONFIG_HOME the path is built from HOME plus ".config".
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(DefaultRegistryPathAs(user), "/home/u/.config/tessaly/registry.reg");
}

}  // namespace
}  // namespace tessaly::platform
