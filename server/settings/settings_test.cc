/*
 * Checks how settings are read from a store of registry-export text, and how a reload puts a new
 * version in force while other threads read. Most tests build such text, hand it to a memory store
 * or a real file, and compare the loaded fields with expected ones. LoadSettings fills a Settings
 * that the caller keeps, and its result can depend on earlier loads into that object: first-load
 * cases therefore start with a fresh one, while reload cases deliberately reuse it. ReloadSettings
 * works through a PublishedSettings, from which readers take a shared pointer to one version. The
 * last tests cover the listener's address and port and the number parser.
 */
#include "server/settings/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry_store_wrapper.h"
#include "testing/memory_registry_store.h"
#include "tests/support/temp_dir.h"

namespace tessaly {
namespace {

using platform::MemoryRegistryStore;

// `values` is pasted in as it stands, so each entry needs its own quotes and line end. With "" the
// key exists but holds nothing, which loads differently from a text without the key: the former
// counts as read, the latter does not.
std::string SettingsFile(const std::string& values) {
  return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n" + values;
}

// The fields that LoadSettings fills, as plain values for comparison.
struct Loaded {
  std::int32_t DebugLevel;
  std::int32_t SQLTimeout;
  std::int32_t SocketTimeout;
  std::string IPAllow;
  std::string IPDeny;
  int UseCDATA;
  int UseMSDTD;
  std::uint32_t MaxThreadCount;
  // Comparing whole structs lets one EXPECT_EQ also catch a field that changed although the case
  // did not touch it.
  bool operator==(const Loaded&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and prints the fields by name when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Loaded& l) {
  return out << "{DebugLevel " << l.DebugLevel << ", SQLTimeout " << l.SQLTimeout
             << ", SocketTimeout " << l.SocketTimeout << ", IPAllow '" << l.IPAllow << "', IPDeny '"
             << l.IPDeny << "', UseCDATA " << l.UseCDATA << ", UseMSDTD " << l.UseMSDTD
             << ", MaxThreadCount " << l.MaxThreadCount << "}";
}

// A fresh store and a fresh Settings for each call, so no case sees values kept from an earlier
// one. The initializer goes by position: it must follow the field order of Loaded, since swapping
// two neighbouring integers would still compile.
Loaded Load(const std::string& file) {
  MemoryRegistryStore store(file);
  Settings settings;
  LoadSettings(store, settings);
  return {settings.DebugLevel, settings.SQLTimeout,    settings.SocketTimeout,
          settings.IPAllow,    settings.IPDeny,        settings.UseCDATA,
          settings.UseMSDTD,   settings.MaxThreadCount};
}

// What a load gives when no value is present. The allow list already carries its closing ";",
// while the empty deny list has none.
const Loaded kDefaults{0, 15, 30, "*;", "", 0, 2, 5};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. A case names
// just the fields in which it differs from kDefaults.
Loaded With(void (*change)(Loaded&)) {
  Loaded expected = kDefaults;
  change(expected);
  return expected;
}

TEST(LoadSettingsTest, ReadsEachValueWithItsWidthAndDefault) {
  struct Case {
    const char* what;
    std::string file;
    Loaded expected;
  };
  // An absent value gives its default, but a present one that is not a number gives 0: "soon"
  // makes SocketTimeout 0, not 30, and the dword makes MaxThreadCount 0, not 5 or 10. Narrow
  // fields keep the low bits: 256 is 0x100, whose low byte is 0; 65537 is 0x10001, whose low 16
  // bits are 1; 32768 is 0x8000, which is -32768 as a signed 16-bit number. The last two rows fix
  // the length limit: 255 bytes are read, while 256 count as no value at all.
  const Case cases[] = {
      {"no file", "", kDefaults},
      {"no key", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"SQLTimeout\"=\"1\"\n",
       kDefaults},
      {"empty key", SettingsFile(""), kDefaults},
      {"every value",
       SettingsFile("\"DebugLevel\"=\"2\"\n\"SQLTimeout\"=\"60\"\n\"SocketTimeout\"=\"5\"\n"
                    "\"IP.Allow\"=\"10.*.*.*\"\n\"IP.Deny\"=\"10.0.0.1;\"\n\"UseCDATA\"=\"1\"\n"
                    "\"UseMSDTD\"=\"0\"\n\"MaxThreadCount\"=\"12\"\n"),
       {2, 60, 5, "10.*.*.*;", "10.0.0.1;", 1, 0, 12}},
      {"names without regard to case", SettingsFile("\"sqltimeout\"=\"61\"\n"),
       With([](Loaded& l) { l.SQLTimeout = 61; })},
      {"a list that ends in ; stays", SettingsFile("\"IP.Allow\"=\"1.2.3.4;\"\n"),
       With([](Loaded& l) { l.IPAllow = "1.2.3.4;"; })},
      {"an empty list stays empty", SettingsFile("\"IP.Allow\"=\"\"\n\"IP.Deny\"=\"\"\n"),
       With([](Loaded& l) { l.IPAllow = ""; })},
      {"UseCDATA keeps its low byte", SettingsFile("\"UseCDATA\"=\"256\"\n"), kDefaults},
      {"UseCDATA 257", SettingsFile("\"UseCDATA\"=\"257\"\n"),
       With([](Loaded& l) { l.UseCDATA = 1; })},
      {"UseMSDTD keeps its low 16 bits", SettingsFile("\"UseMSDTD\"=\"65537\"\n"),
       With([](Loaded& l) { l.UseMSDTD = 1; })},
      {"UseMSDTD 32768 is negative", SettingsFile("\"UseMSDTD\"=\"32768\"\n"),
       With([](Loaded& l) { l.UseMSDTD = -32768; })},
      {"a registry number reads as text", SettingsFile("\"MaxThreadCount\"=dword:0000000a\n"),
       With([](Loaded& l) { l.MaxThreadCount = 0; })},
      {"-1 is the largest limit", SettingsFile("\"MaxThreadCount\"=\"-1\"\n"),
       With([](Loaded& l) { l.MaxThreadCount = 0xffffffffu; })},
      {"no leading number is 0", SettingsFile("\"SocketTimeout\"=\"soon\"\n"),
       With([](Loaded& l) { l.SocketTimeout = 0; })},
      {"negative DebugLevel", SettingsFile("\"DebugLevel\"=\" -3x\"\n"),
       With([](Loaded& l) { l.DebugLevel = -3; })},
      {"too long for the buffer",
       SettingsFile("\"SQLTimeout\"=\"" + std::string(256, '9') + "\"\n"), kDefaults},
      {"255 bytes still fit", SettingsFile("\"IP.Deny\"=\"" + std::string(255, '1') + "\"\n"),
       With([](Loaded& l) { l.IPDeny = std::string(255, '1') + ";"; })},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.file), c.expected) << c.what;
}

// DebugLevel is the exception among the values here: when it disappears from a readable key it
// keeps its last value, whereas SQLTimeout returns to its default of 15.
TEST(LoadSettingsTest, ReloadTakesChangesAndKeepsTheLastDebugLevel) {
  MemoryRegistryStore store(SettingsFile("\"DebugLevel\"=\"3\"\n\"SQLTimeout\"=\"20\"\n"));
  Settings settings;
  LoadSettings(store, settings);
  EXPECT_EQ(settings.DebugLevel, 3);
  EXPECT_EQ(settings.SQLTimeout, 20);

  // Reset replaces the whole contents, so DebugLevel is now absent rather than unchanged.
  store.Reset(SettingsFile("\"SQLTimeout\"=\"21\"\n"));
  LoadSettings(store, settings);
  EXPECT_EQ(settings.DebugLevel, 3);  // removed, so the last value stays
  EXPECT_EQ(settings.SQLTimeout, 21);

  store.Reset(SettingsFile(""));  // a readable key without values: defaults
  EXPECT_EQ(LoadSettings(store, settings), SettingsLoad::kRead);
  EXPECT_EQ(settings.DebugLevel, 3);
  EXPECT_EQ(settings.SQLTimeout, 15);
}

// The result tells three cases apart: the key was read, it could not be read and nothing had been
// read before, or it could not be read and the earlier values stay.
TEST(LoadSettingsTest, SettingsThatCannotBeReadKeepTheLastGoodOnes) {
  const std::string good =
      SettingsFile("\"SQLTimeout\"=\"20\"\n\"IP.Allow\"=\"10.0.0.1\"\n\"MaxThreadCount\"=\"9\"\n");
  const Loaded last_good = With([](Loaded& l) {
    l.SQLTimeout = 20;
    l.IPAllow = "10.0.0.1;";
    l.MaxThreadCount = 9;
  });
  MemoryRegistryStore store("");
  Settings settings;
  // Never read: the defaults, as for a server that has no settings at all.
  EXPECT_EQ(LoadSettings(store, settings), SettingsLoad::kDefaults);
  // The first three texts lack the key in different ways: no text, a header alone, another key.
  // The fourth has the key but breaks off inside a quoted value; it must be refused as a whole,
  // because taking it as read would replace the good values with defaults.
  for (const char* unreadable :
       {"", "REGEDIT4\n", "REGEDIT4\n[HKEY_CLASSES_ROOT\\AppID\\Tessaly.EXE]\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"Drivers.Allow\"=\"sh"}) {
    // Loading the good text in each round gives the next unreadable text something to preserve,
    // independent of the round before.
    store.Reset(good);
    EXPECT_EQ(LoadSettings(store, settings), SettingsLoad::kRead);
    store.Reset(unreadable);
    EXPECT_EQ(LoadSettings(store, settings), SettingsLoad::kKeptLastGood) << unreadable;
    // The second attempt shows that a failed load does not use up the kept values or turn into
    // kDefaults.
    EXPECT_EQ(LoadSettings(store, settings), SettingsLoad::kKeptLastGood) << unreadable;
    const Loaded kept{settings.DebugLevel, settings.SQLTimeout,    settings.SocketTimeout,
                      settings.IPAllow,    settings.IPDeny,        settings.UseCDATA,
                      settings.UseMSDTD,   settings.MaxThreadCount};
    EXPECT_EQ(kept, last_good) << unreadable;
  }
}

// How often `path` is opened while `action` runs, counted with inotify. Every open is
// followed by its close, so no two open events in a row are merged into one.
int OpensDuring(const std::filesystem::path& path, const std::function<void()>& action) {
  // Non-blocking, so that the read loop below ends with an error once the queue is empty instead
  // of waiting for an event that never comes.
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watcher, 0);
  // The watch has to be in place before `action` runs, and the file has to exist by then. Close
  // events are requested just to separate the opens: inotify merges identical events that follow
  // each other directly.
  EXPECT_GE(inotify_add_watch(watcher, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  action();
  int opens = 0;
  // Aligned because the bytes are read back through inotify_event pointers. One read returns as
  // many whole events as fit, never part of one.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t count; (count = read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & IN_OPEN) ++opens;
      // Events vary in length: `len` counts the name bytes that follow the fixed part, so stepping
      // by the struct size alone could land inside a name.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watcher);
  return opens;
}

TEST(ReloadSettingsTest, ReadsTheRegistryFileOnce) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "registry.reg";
  // Written before the watch is set, so this open is not counted.
  testing::WriteFile(file, SettingsFile("\"SQLTimeout\"=\"20\"\n\"IP.Deny\"=\"10.0.0.9\"\n"));
  std::unique_ptr<platform::RegistryStore> store = platform::OpenRegistryStore(file);
  PublishedSettings settings;
  for (int reload = 0; reload < 2; ++reload) {  // the second finds the parsed file kept
    // Exactly one in both rounds: a reload does not open the file again for each value, and it
    // does not skip the file because an earlier parse is at hand.
    EXPECT_EQ(OpensDuring(file, [&] { ReloadSettings(*store, settings); }), 1);
  }
  EXPECT_EQ(settings.Current()->SQLTimeout, 20);
  EXPECT_EQ(settings.Current()->IPDeny, "10.0.0.9;");
}

// A reload that finds the very snapshot the last one read keeps the version in force (and
// says what the last reload found); a new snapshot, or a version published in between, makes
// it load again.
TEST(ReloadSettingsTest, AnUnchangedStoreKeepsTheVersionInForce) {
  MemoryRegistryStore store(SettingsFile("\"SQLTimeout\"=\"20\"\n"));
  PublishedSettings published;
  EXPECT_EQ(ReloadSettings(store, published), SettingsLoad::kRead);
  // Holding this pointer keeps the first version alive, so the address comparison below cannot
  // match a new object placed in the same memory.
  const std::shared_ptr<const Settings> first = published.Current();
  EXPECT_EQ(ReloadSettings(store, published), SettingsLoad::kRead);
  EXPECT_EQ(published.Current(), first);

  // The store has not changed since the last reload, so comparing snapshots alone would leave 99
  // in force. The reload must also notice that the current version is not the one it published,
  // and bring back 20.
  Settings other;
  other.SQLTimeout = 99;
  published.Publish(other);
  EXPECT_EQ(ReloadSettings(store, published), SettingsLoad::kRead);
  EXPECT_EQ(published.Current()->SQLTimeout, 20);

  store.Reset(SettingsFile("\"SQLTimeout\"=\"21\"\n"));
  EXPECT_EQ(ReloadSettings(store, published), SettingsLoad::kRead);
  EXPECT_EQ(published.Current()->SQLTimeout, 21);

  store.Reset("REGEDIT4\n");  // the key is gone: the last good version stays
  // The first round loads the new snapshot and fails to find the key; the second meets the same
  // snapshot and must repeat that result, not report kRead.
  for (int reload = 0; reload < 2; ++reload) {
    EXPECT_EQ(ReloadSettings(store, published), SettingsLoad::kKeptLastGood);
    EXPECT_EQ(published.Current()->SQLTimeout, 21);
  }
}

// The reload at every connection reads a settings file edited in place, with its size and
// modification time kept, right after the last reload read it.
TEST(ReloadSettingsTest, SeesAnEditThatKeepsTheFilesSizeAndTime) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "registry.reg";
  // The store is opened before the file is first written; the reload in the loop is what has to
  // find it.
  std::unique_ptr<platform::RegistryStore> store = platform::OpenRegistryStore(file);
  PublishedSettings settings;
  // Timeouts of equal length keep the file size the same from round to round.
  for (const char* timeout : {"21", "22", "23"}) {
    testing::WriteFile(file, SettingsFile(std::string("\"SQLTimeout\"=\"") + timeout + "\"\n"));
    // The first entry, the access time, is left alone; the second sets the modification time to
    // the same instant in every round. With size and time both equal, neither can reveal the edit.
    // Should the call fail, the times would differ and the test would prove nothing, hence the
    // ASSERT below.
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(ReloadSettings(*store, settings), SettingsLoad::kRead);
    EXPECT_EQ(settings.Current()->SQLTimeout, std::atoi(timeout));
  }
}

// A store whose contents are replaced by the next version at every read and right after a
// snapshot is taken, as a registry file an administrator rewrites during a reload.
class ReplacedAtEveryRead final : public platform::RegistryStoreWrapper {
 public:
  // Both the wrapper and memory_ refer to the caller's store, which must outlive this object.
  // `versions` needs at least one entry, since the first is loaded here and Replace divides by the
  // count.
  ReplacedAtEveryRead(MemoryRegistryStore& memory, std::vector<std::string> versions)
      : RegistryStoreWrapper(memory), memory_(memory), versions_(std::move(versions)) {
    memory_.Reset(versions_[0]);
  }
  // Switches the contents before reading, so a reload that fetched its values one by one from the
  // live store would get them from alternating versions.
  std::optional<std::string> ReadText(platform::Hive hive, std::string_view key_path,
                                      std::string_view value_name,
                                      std::size_t buffer_bytes) const override {
    Replace();
    return RegistryStoreWrapper::ReadText(hive, key_path, value_name, buffer_bytes);
  }
  bool KeyExists(platform::Hive hive, std::string_view key_path) const override {
    Replace();
    return RegistryStoreWrapper::KeyExists(hive, key_path);
  }
  // The order matters: the snapshot is taken first and the contents change afterwards, so the
  // caller holds the earlier version while the live store already has the next.
  std::shared_ptr<const platform::RegistryStore> Snapshot() const override {
    std::shared_ptr<const platform::RegistryStore> snapshot = RegistryStoreWrapper::Snapshot();
    Replace();
    return snapshot;
  }

 private:
  // Steps through the versions in a circle. With two, the constructor loads index 0, the first
  // call gives 1 % 2 = 1 and the second 2 % 2 = 0.
  void Replace() const { memory_.Reset(versions_[++replaced_ % versions_.size()]); }
  MemoryRegistryStore& memory_;
  const std::vector<std::string> versions_;
  // Mutable because the overridden read methods are const yet have to advance it.
  mutable std::size_t replaced_ = 0;
};

TEST(ReloadSettingsTest, AFileReplacedDuringAReloadIsNeverMixed) {
  const auto version = [](int n) {
    const std::string digit = std::to_string(n);
    return SettingsFile("\"SQLTimeout\"=\"2" + digit + "\"\n\"SocketTimeout\"=\"4" + digit +
                        "\"\n\"IP.Allow\"=\"10.0.0." + digit + "\"\n\"UseMSDTD\"=\"" + digit +
                        "\"\n\"MaxThreadCount\"=\"" + digit + "\"\n");
  };
  const auto loaded = [](int n) {
    return Loaded{0,  20 + n, 40 + n, "10.0.0." + std::to_string(n) + ";",
                  "", 0,      n,      static_cast<std::uint32_t>(n)};
  };
  MemoryRegistryStore memory;
  ReplacedAtEveryRead store(memory, {version(1), version(2)});
  PublishedSettings published;
  // The sequence also counts the replacements: one snapshot per reload moves the store on by one
  // version. A further read from the live store would shift it and break the order 1, 2, 1.
  for (int expected : {1, 2, 1}) {  // each reload wholly the version it found
    EXPECT_EQ(ReloadSettings(store, published), SettingsLoad::kRead);
    // The temporary pointer is gone after this line, but the version remains in force until the
    // next reload, which comes after the last use of the reference.
    const Settings& settings = *published.Current();
    EXPECT_EQ(
        Loaded({settings.DebugLevel, settings.SQLTimeout, settings.SocketTimeout, settings.IPAllow,
                settings.IPDeny, settings.UseCDATA, settings.UseMSDTD, settings.MaxThreadCount}),
        loaded(expected));
  }
}

// A connection thread that reads the settings during reloads sees only registry values,
// never the defaults a reload starts from.
TEST(ReloadSettingsTest, ConcurrentReaderNeverSeesADefaultOnTheWay) {
  // All four values differ from their defaults (15, 30, 2 and 0), so a default seen by the reader
  // would stand out.
  MemoryRegistryStore store(
      SettingsFile("\"SQLTimeout\"=\"99\"\n\"SocketTimeout\"=\"98\"\n"
                   "\"UseMSDTD\"=\"1\"\n\"UseCDATA\"=\"1\"\n"));
  PublishedSettings published;
  // Done before the thread starts, because `published` holds no registry values until its first
  // reload.
  ReloadSettings(store, published);
  // Makes the main thread wait until the reader runs; otherwise the reloads could be over before
  // its first look.
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  // Filled by the reader alone and examined after join(), so it needs no lock.
  std::set<int> seen;
  std::thread reader([&] {
    started = true;
    // The condition is tested at the end, so at least one version is examined however soon `done`
    // is set.
    do {
      const std::shared_ptr<const Settings> settings = published.Current();
      seen.insert(settings->SQLTimeout);
      seen.insert(settings->SocketTimeout);
      // The offsets keep the two small flags apart from each other and from the timeouts: here
      // they give 101 and 201, while the defaults would give 102 and 200.
      seen.insert(100 + settings->UseMSDTD);
      seen.insert(200 + settings->UseCDATA);
    } while (!done.load());
  });
  while (!started.load()) std::this_thread::yield();
  for (int i = 0; i < 50000; ++i) ReloadSettings(store, published);
  done = true;
  reader.join();
  EXPECT_EQ(seen, (std::set<int>{98, 99, 101, 201}));
}

// Requests read the settings while the registry alternates between two versions and the
// listener reloads them in a loop: every request's settings are wholly one version, and the
// version it took stays the same however long it reads (the thread sanitizer watches the
// reads too).
TEST(ReloadSettingsTest, NoRequestSeesTwoVersions) {
  const auto version = [](int n) {
    const std::string d = std::to_string(n);
    return SettingsFile("\"SQLTimeout\"=\"1" + d + "\"\n\"SocketTimeout\"=\"2" + d +
                        "\"\n\"UseMSDTD\"=\"" + d + "\"\n\"MaxResultBytes\"=\"3" + d +
                        "\"\n\"Drivers.Allow\"=\"driver" + d + "\"\n\"PoolDrivers\"=\"lib" + d +
                        ".so\"\n\"IP.Allow\"=\"10.0.0." + d + "\"\n");
  };
  // The version a request's settings are wholly of, or 0 when they mix two.
  const auto version_of = [](const Settings& s) {
    const int n = s.UseMSDTD;
    const std::string d = std::to_string(n);
    const bool whole = s.SQLTimeout == 10 + n && s.SocketTimeout == 20 + n &&
                       s.MaxResultBytes == static_cast<std::uint64_t>(30 + n) &&
                       s.DriversAllow == std::vector<std::string>{"driver" + d} &&
                       s.PoolDrivers == std::vector<std::string>{"lib" + d + ".so"} &&
                       s.IPAllow == "10.0.0." + d + ";";
    return whole ? n : 0;
  };
  MemoryRegistryStore store(version(1));
  PublishedSettings published;
  ReloadSettings(store, published);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<int> requests{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // Taken once per request: the pointer keeps this version alive while reloads publish
        // others. Asking Current() again for each read could rightly return a newer one.
        const std::shared_ptr<const Settings> settings = published.Current();  // one request
        const int first = version_of(*settings);
        for (int read = 0; read < 20; ++read) {
          // Counts a version that was mixed from the start as well as one that changed between two
          // reads.
          if (first == 0 || version_of(*settings) != first) ++mixed;
        }
        ++requests;
      }
    });
  }
  std::set<int> published_versions;
  // At least 2000 reloads, and more until the readers have finished 100 requests between them, so
  // the test does not pass merely because the readers were scheduled late.
  for (int i = 0; i < 2000 || requests.load() < 100; ++i) {
    store.Reset(version(1 + i % 2));
    ReloadSettings(store, published);
    // This thread is the sole publisher, so Current() here is the version just reloaded. A mixed
    // one would add 0 to the set, and a reload that missed a change would leave out 1 or 2.
    published_versions.insert(version_of(*published.Current()));
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(published_versions, (std::set<int>{1, 2}));
}

TEST(LoadSettingsTest, ReadsTheConnectionPolicyListsWithTheirDefaults) {
  const std::string long_list(5000, 'd');  // longer than the other values' buffer
  using List = std::vector<std::string>;
  struct Case {
    std::string file;
    List allow;
    List deny;
    List allow_keys;
  };
  // A missing Drivers.Allow gives "*", while a present but empty one gives an empty list. Entries
  // are split at ";", trimmed, and dropped when empty: "SQLite3; shop ;" gives two. The 5000-byte
  // list has to arrive whole, although a longer text than 255 bytes makes SQLTimeout fall back to
  // its default.
  const Case cases[] = {
      {"", {"*"}, {}, {}},
      {SettingsFile("\"Drivers.Allow\"=\"SQLite3; shop ;\"\n\"ConnectionString.Deny\"=\"Timeout\"\n"
                    "\"ConnectionString.AllowKeys\"=\"psqlodbcw.so:BoolsAsChar\"\n"),
       {"SQLite3", "shop"},
       {"Timeout"},
       {"psqlodbcw.so:BoolsAsChar"}},
      {SettingsFile("\"Drivers.Allow\"=\"\"\n"), {}, {}, {}},  // an empty list admits nothing
      {SettingsFile("\"Drivers.Allow\"=\"" + long_list + "\"\n"), {long_list}, {}, {}},
  };
  for (const Case& c : cases) {
    MemoryRegistryStore store(c.file);
    Settings settings;
    LoadSettings(store, settings);
    EXPECT_EQ(settings.DriversAllow, c.allow) << c.file;
    EXPECT_EQ(settings.ConnectionStringDeny, c.deny) << c.file;
    EXPECT_EQ(settings.ConnectionStringAllowKeys, c.allow_keys) << c.file;
  }
  // A reload without the values goes back to the defaults.
  MemoryRegistryStore store(SettingsFile("\"Drivers.Allow\"=\"shop\"\n"));
  Settings settings;
  LoadSettings(store, settings);
  store.Reset(SettingsFile(""));
  LoadSettings(store, settings);
  EXPECT_EQ(settings.DriversAllow, std::vector<std::string>{"*"});
}

TEST(LoadSettingsTest, ReadsThePoolSettingsWithTheirDefaults) {
  struct Case {
    std::string file;
    std::int32_t idle_seconds;
    std::uint32_t max_idle;
    std::vector<std::string> drivers;
  };
  // The last row sets absent apart from unreadable: PoolMaxIdle is 64 when missing but 0 when its
  // text is empty. In " a.so ;; b.so" the blanks are trimmed and the empty entry between the
  // semicolons vanishes.
  const Case cases[] = {
      {"", 0, 64, {}},
      {SettingsFile("\"PoolIdleSeconds\"=\"60\"\n\"PoolMaxIdle\"=\"8\"\n"
                    "\"PoolDrivers\"=\"psqlodbcw.so;libsqlite3odbc.so\"\n"),
       60,
       8,
       {"psqlodbcw.so", "libsqlite3odbc.so"}},
      {SettingsFile("\"PoolIdleSeconds\"=\"soon\"\n\"PoolMaxIdle\"=\"\"\n"
                    "\"PoolDrivers\"=\" a.so ;; b.so\"\n"),
       0,
       0,
       {"a.so", "b.so"}},
  };
  for (const Case& c : cases) {
    MemoryRegistryStore store(c.file);
    Settings settings;
    LoadSettings(store, settings);
    EXPECT_EQ(settings.PoolIdleSeconds, c.idle_seconds) << c.file;
    EXPECT_EQ(settings.PoolMaxIdle, c.max_idle) << c.file;
    EXPECT_EQ(settings.PoolDrivers, c.drivers) << c.file;
  }
}

TEST(LoadSettingsTest, ReadsThreadIdleSecondsWithItsDefault) {
  // The default of 30 applies to a missing value; "later" is present without a leading number and
  // so gives 0.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"", 30},
      {SettingsFile("\"ThreadIdleSeconds\"=\"2\"\n"), 2},
      {SettingsFile("\"ThreadIdleSeconds\"=\"later\"\n"), 0},
  };
  for (const auto& [file, seconds] : cases) {
    MemoryRegistryStore store(file);
    Settings settings;
    LoadSettings(store, settings);
    EXPECT_EQ(settings.ThreadIdleSeconds, seconds) << file;
  }
}

TEST(ReadListenerAddressTest, ReadsTheTextOrTheDefault) {
  EXPECT_EQ(ReadListenerAddress(MemoryRegistryStore("")), "0.0.0.0");
  EXPECT_EQ(
      ReadListenerAddress(MemoryRegistryStore(SettingsFile("\"ListenerAddress\"=\"127.0.0.1\"\n"))),
      "127.0.0.1");
}

TEST(ReadListenerPortTest, ReadsTheNumberOrTheDefault) {
  struct Case {
    std::string file;
    std::int32_t port;
  };
  // The number is returned without a range check, as 70000 shows; 4464 is what its low 16 bits
  // leave, 70000 - 65536. The dword is 10000 in hexadecimal, yet yields 0 because the port is read
  // as decimal text.
  const Case cases[] = {
      {"", 9628},
      {SettingsFile(""), 9628},
      {SettingsFile("\"ListenerPort\"=\"9700\"\n"), 9700},
      {SettingsFile("\"ListenerPort\"=\"70000\"\n"), 70000},  // the listener uses 4464
      {SettingsFile("\"ListenerPort\"=\"port\"\n"), 0},
      {SettingsFile("\"ListenerPort\"=dword:00002710\n"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadListenerPort(MemoryRegistryStore(c.file)), c.port) << c.file;
  }
}

TEST(LeadingNumberTest, ReadsTheDecimalNumberAtTheStart) {
  struct Case {
    // A string_view carries its own length, which lets a case hold a zero byte inside the text.
    std::string_view text;
    std::int64_t number;
  };
  // Leading white space is skipped, then one sign may stand directly before the digits, so "+-1"
  // and "- 1" give 0. Overflow wraps modulo 2^64: 18446744073709551615 has all 64 bits set, which
  // is -1 when signed. In the last case the literal is split because "\06" would be read as a
  // single octal escape; the length of 3 keeps the zero byte and the 6 in the text, and parsing
  // stops at the zero byte.
  const Case cases[] = {
      {"10", 10},
      {"  42abc", 42},
      {"\t+7", 7},
      {"-12", -12},
      {"", 0},
      {"x1", 0},
      {"+-1", 0},
      {"- 1", 0},
      {"1 2", 1},
      {"\n", 0},
      {"0009", 9},
      {"9223372036854775807", 9223372036854775807},
      {"18446744073709551616", 0},  // 2^64: only the low 64 bits remain
      {"18446744073709551615", -1},
      {std::string_view("5\0"
                        "6",
                        3),
       5},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.number) << c.text;
}

}  // namespace
}  // namespace tessaly
