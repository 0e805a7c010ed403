/*
 * Exercises PersistRecordsetXml without a database. A stub recordset records the path its Save is
 * given and runs a test's action there, which writes bytes or throws, and the test compares the
 * text or exception that comes out. The fixture points TMPDIR at an empty folder of its own, so
 * that a file made there would be noticed. Tests that need only the text or the path go through
 * Persist; those that expect an exception, pass a bound or run threads call the function directly.
 */
#include "server/sql/persist/persist_recordset_xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/bstr.h"
#include "platform/database/database.h"
#include "server/sql/document/result_document.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::sql {
namespace {

namespace fs = std::filesystem;
using automation::HRESULT;

// A recordset whose Save runs a test's action on the path it is given; nothing else is used.
class SavingRecordset : public platform::Recordset {
 public:
  using SaveAction = std::function<void(const std::string& path)>;
  explicit SavingRecordset(SaveAction action) : action_(std::move(action)) {}

  void SetSource(std::shared_ptr<platform::Command>) override { Unused(); }
  void Open(const automation::VARIANT&, const automation::VARIANT&, std::int32_t, std::int32_t,
            std::int32_t) override {
    Unused();
  }
  std::int32_t State() override { return Unused(), 0; }
  bool Eof() override { return Unused(), true; }
  void Move(std::int32_t, const automation::VARIANT&) override { Unused(); }
  automation::Variant GetRows(std::int32_t, const automation::VARIANT&,
                              const automation::VARIANT&) override {
    return Unused(), automation::Variant();
  }
  std::int64_t ReadRecords(std::int32_t, platform::RecordSink&) override { return Unused(), 0; }
  std::shared_ptr<platform::Fields> GetFields() override { return Unused(), nullptr; }
  void SetMaxValueBytes(std::uint64_t) override { Unused(); }
  void Save(std::u16string_view file_name, std::int32_t persist_format,
            platform::SaveForm&) override {
    EXPECT_EQ(persist_format, platform::kPersistXml);
    // Recorded before the action runs, so the path is kept even when the action throws.
    saved_paths.push_back(automation::Utf8FromUtf16(file_name));
    action_(saved_paths.back());
  }

  std::vector<std::string> saved_paths;

 private:
  // ADD_FAILURE marks the test as failed but does not leave the function, so each override still
  // goes on to return its plain value (0, true, null).
  static void Unused() { ADD_FAILURE() << "only Save is used"; }
  SaveAction action_;
};

SavingRecordset::SaveAction Writes(std::string bytes) {
  // The bytes are captured by value because the action runs after this function has returned.
  return [bytes](const std::string& path) { testing::WriteFile(path, bytes); };
}

SavingRecordset::SaveAction Throws(HRESULT code) {
  return [code](const std::string&) { throw platform::DatabaseError(code, "save failed"); };
}

class PersistRecordsetXmlTest : public ::testing::Test {
 protected:
  // Runs one call with `action` as the Save and checks that no file is left behind.
  std::string Persist(SavingRecordset::SaveAction action) {
    // The call gets a copy of the pointer; this one keeps the recordset alive so that its saved
    // paths can be read afterwards.
    auto recordset = std::make_shared<SavingRecordset>(std::move(action));
    std::string text = PersistRecordsetXml(recordset);
    ExpectTemporaryFolderEmpty();
    paths_ = recordset->saved_paths;
    return text;
  }

  void ExpectTemporaryFolderEmpty() {
    // The streamed part is evaluated only when the check fails, so the iterator is dereferenced
    // only if the folder has an entry to name.
    EXPECT_TRUE(fs::is_empty(temp_.path())) << fs::directory_iterator(temp_.path())->path();
  }

  testing::TempDir temp_;
  // Must stay below temp_: members are initialized in order of declaration, and this one reads
  // temp_'s path.
  testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
  std::vector<std::string> paths_;
};

TEST_F(PersistRecordsetXmlTest, ReadsTheSavedFileBackWithCrLfLines) {
  // Each line takes 6 bytes besides its number, and the numbers 0 to 599999 have 3,488,890 digits:
  // 7,088,890 bytes, more than one piece of 4,194,304 and less than two.
  std::string long_text, long_expected;
  // The long text spans two of the pieces the file is read back in (4 MiB).
  for (int i = 0; i < 600000; ++i) {
    long_text += "line " + std::to_string(i) + "\n";
    long_expected += "line " + std::to_string(i) + "\r\n";
  }
  // The case with a zero byte gives its lengths (4 and 7), since a string made from the bare
  // literal would end at that byte. The "\r\n" case pins that a carriage return already there is
  // kept, not merged.
  struct Case {
    std::string saved, expected;
  } cases[] = {
      {"A\nB\n", "A\r\nB\r\n\r\n"},
      {"A\nB", "A\r\nB\r\n"},
      {"", "\r\n"},
      {"\n", "\r\n\r\n"},
      {"A\r\nB\r\n", "A\r\r\nB\r\r\n\r\n"},
      {std::string("a\0b\n", 4), std::string("a\0b\r\n\r\n", 7)},
      {"<xml>\n\t<z:row a='Zo\xC3\xAB'/>\n</xml>\n",
       "<xml>\r\n\t<z:row a='Zo\xC3\xAB'/>\r\n</xml>\r\n\r\n"},
      {long_text, long_expected + "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Persist(Writes(c.saved)), c.expected) << c.saved.substr(0, 40);
  }
}

TEST_F(PersistRecordsetXmlTest, SavesIntoAMemoryFileThatNoFolderHolds) {
  std::string target;
  Persist([&](const std::string& path) {
    std::error_code error;
    // Read during the Save, while the descriptor is still open; after the call the link would be
    // gone. If it cannot be read, target stays empty and the check below fails.
    target = fs::read_symlink(path, error).string();
    testing::WriteFile(path, "x");
  });
  // ASSERT, not EXPECT: the next line indexes the vector and must not run when it is empty.
  ASSERT_EQ(paths_.size(), 1u);
  EXPECT_TRUE(paths_[0].starts_with("/proc/self/fd/")) << paths_[0];
  EXPECT_TRUE(target.starts_with("/memfd:DTZ")) << target;
  // Looks at the descriptors of the whole process. An entry that cannot be read as a link gives an
  // empty path, which passes.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    EXPECT_FALSE(fs::read_symlink(entry.path(), error).string().starts_with("/memfd:DTZ"))
        << "the file is closed when the call ends";
  }
}

TEST_F(PersistRecordsetXmlTest, FailedSavesBecomeTheirMessages) {
  struct Case {
    HRESULT code;
    std::string expected;
  } cases[] = {
      {automation::E_FAIL, "Unspecified error"},
      {static_cast<HRESULT>(0x80040205u), "IDispatch error #5"},
      {static_cast<HRESULT>(0x80070057u + 1), "Unknown error 0x80070058"},
  };
  for (const Case& c : cases) EXPECT_EQ(Persist(Throws(c.code)), c.expected) << c.code;
}

TEST_F(PersistRecordsetXmlTest, NeedsNoTemporaryFolder) {
  // Replaces the fixture's TMPDIR with a folder that was never created, so a call that relied on
  // it could not succeed.
  testing::ScopedEnv missing("TMPDIR", (temp_.path() / "missing").string());
  EXPECT_EQ(Persist(Writes("A\n")), "A\r\n\r\n");
}

TEST_F(PersistRecordsetXmlTest, ALongerTextThanTheBoundIsRefusedBeforeItIsRead) {
  // Four saved bytes, one "\r" for each of the two line feeds and the closing "\r\n" make 8, so 7
  // is one too few and 8 just fits: the bound itself is allowed.
  auto recordset = std::make_shared<SavingRecordset>(Writes("A\nB\n"));
  // "A\r\nB\r\n\r\n": 8 bytes.
  EXPECT_THROW(PersistRecordsetXml(recordset, 7), ResultTooLarge);
  recordset = std::make_shared<SavingRecordset>(Writes("A\nB\n"));
  EXPECT_EQ(PersistRecordsetXml(recordset, 8), "A\r\nB\r\n\r\n");
}

TEST_F(PersistRecordsetXmlTest, OtherFailuresPassToTheCallerAndLeaveNoFile) {
  // bad_alloc is no DatabaseError, so it must come out as it is rather than as a message text.
  EXPECT_THROW(PersistRecordsetXml(std::make_shared<SavingRecordset>(
                   [](const std::string&) { throw std::bad_alloc(); })),
               std::bad_alloc);
  ExpectTemporaryFolderEmpty();
  // Written as try and catch because EXPECT_THROW checks only the type, and the code matters here.
  // Without the ADD_FAILURE a call that returned normally would pass.
  try {
    PersistRecordsetXml(nullptr);
    ADD_FAILURE() << "a null recordset must raise";
  } catch (const platform::DatabaseError& error) {
    EXPECT_EQ(error.code(), automation::E_POINTER);
  }
}

TEST_F(PersistRecordsetXmlTest, ConcurrentCallsUseFilesOfTheirOwn) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 25;
  // Sized before the threads start and never resized; each thread touches only its own element, so
  // no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int call = 0; call < kCallsPerThread; ++call) {
        // Differs for each of the 200 calls, so text from another call's file would show as a
        // mismatch.
        const std::string mine = "thread " + std::to_string(t) + " call " + std::to_string(call);
        auto recordset = std::make_shared<SavingRecordset>([mine](const std::string& path) {
          testing::WriteFile(path, mine);
          std::this_thread::yield();  // let another call write in between, were it shared
        });
        if (PersistRecordsetXml(recordset) != mine + "\r\n") ++mismatches[t];
      }
    });
  }
  // The counts may be read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  ExpectTemporaryFolderEmpty();
}

}  // namespace
}  // namespace tessaly::sql
