/*
 * Feeds small registry files, mostly written out as literals, to RegistryDocument and compares the
 * values, key lists, checker lines and text that come back. Tables of named cases drive the larger
 * tests: one loop parses each file and reads a value, another applies a batch and compares the
 * whole text byte for byte. Edited documents are often parsed again from Text(), because a mistake
 * in the written form shows up only when the file is read back. A seeded random test then mixes
 * grammar pieces with stray bytes, and the last test puts a store through the same admin file. The
 * file-level strings and tables are initialised from top to bottom, so a table must stay below the
 * strings it uses.
 */
#include "platform/registry/registry_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "testing/memory_registry_store.h"

namespace tessaly::platform {
namespace {

constexpr Hive kMachine = Hive::HKEY_LOCAL_MACHINE;
constexpr Hive kClasses = Hive::HKEY_CLASSES_ROOT;

// One read of one value. An `expected` of nullopt means the value cannot be read at all, which
// differs from "", a value that was found and has no text before its first zero byte.
struct ReadCase {
  const char* what;
  std::string file;
  Hive hive;
  const char* key;
  const char* name;
  std::size_t buffer_bytes;
  std::optional<std::string> expected;
};

std::string InKey(const std::string& lines) {
  return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n" + lines;
}

// The two sides of the buffer limit: buffer_bytes has to hold the closing zero too, so 255 + 1 =
// 256 bytes fit a buffer of 256, and 256 + 1 = 257 do not.
const std::string k255(255, 'x');
const std::string k256(256, 'y');

// Numbers read as the text of their raw bytes, lowest byte first, up to the first zero.
// dword:0000000a is 0a 00 00 00 and reads as a line feed, while dword:00000100 is 00 01 00 00 and
// reads as "". The buffer must still hold all four bytes, so dword:00000031 reads as "1" with 4
// bytes and not at all with 3. In strings, a backslash before anything but a backslash or a quote
// stays, as the \d of the "escapes" case shows. The garbage case passes its length of 11 because
// its leading zero would otherwise end the literal.
const ReadCase kReadCases[] = {
    {"string", InKey("\"SQLTimeout\"=\"10\"\n"), kMachine, "SOFTWARE\\Tessaly", "SQLTimeout", 256,
     "10"},
    {"dword reads through its raw bytes", InKey("\"MaxThreadCount\"=dword:0000000a\n"), kMachine,
     "SOFTWARE\\Tessaly", "MaxThreadCount", 256, "\n"},
    {"dword with a zero low byte", InKey("\"N\"=dword:00000100\n"), kMachine, "SOFTWARE\\Tessaly",
     "N", 256, ""},
    {"hex stops at the first zero", InKey("\"H\"=hex:61,62,00,63\n"), kMachine, "SOFTWARE\\Tessaly",
     "H", 256, "ab"},
    {"hex without a zero", InKey("\"H\"=hex:61,62\n"), kMachine, "SOFTWARE\\Tessaly", "H", 256,
     "ab"},
    {"typed hex", InKey("\"H\"=hex(2):41,00\n"), kMachine, "SOFTWARE\\Tessaly", "H", 256, "A"},
    {"hex over continuation lines", InKey("\"H\"=hex:41,\\\n  42,\\\n  43\n"), kMachine,
     "SOFTWARE\\Tessaly", "H", 256, "ABC"},
    {"names ignore letter case", InKey("\"sqltimeout\"=\"7\"\n"), kMachine, "software\\TESSALY",
     "SQLTIMEOUT", 256, "7"},
    {"default value", InKey("@=\"Tessaly\"\n"), kMachine, "SOFTWARE\\Tessaly", "", 256, "Tessaly"},
    {"escapes",
     InKey(R"("P"="a\\b\"c\d")"
           "\n"),
     kMachine, "SOFTWARE\\Tessaly", "P", 256, "a\\b\"c\\d"},
    {"UTF-8 kept", InKey("\"P\"=\"Zo\xC3\xAB \xE2\x82\xAC\"\n"), kMachine, "SOFTWARE\\Tessaly", "P",
     256, "Zo\xC3\xAB \xE2\x82\xAC"},
    {"CRLF lines", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"V\"=\"1\"\r\n", kMachine, "A", "V",
     256, "1"},
    {"blanks around", InKey("  \"V\" = \"1\"  \n"), kMachine, "SOFTWARE\\Tessaly", "V", 256, "1"},
    {"the last of two wins", InKey("\"V\"=\"1\"\n\"v\"=\"2\"\n"), kMachine, "SOFTWARE\\Tessaly",
     "V", 256, "2"},
    {"key written twice",
     InKey("\"A\"=\"1\"\n[HKEY_LOCAL_MACHINE\\x]\n"
           "[hkey_local_machine\\software\\tessaly]\n\"B\"=\"2\"\n"),
     kMachine, "SOFTWARE\\Tessaly", "A", 256, "1"},
    {"other hive", "[HKEY_CLASSES_ROOT\\AppID\\{X}]\n@=\"Tessaly\"\n", kClasses, "AppID\\{x}", "",
     256, "Tessaly"},
    {"hives apart", "[HKEY_CLASSES_ROOT\\A]\n\"V\"=\"1\"\n", kMachine, "A", "V", 256, std::nullopt},
    {"missing value", InKey("\"V\"=\"1\"\n"), kMachine, "SOFTWARE\\Tessaly", "W", 256,
     std::nullopt},
    {"missing key", InKey("\"V\"=\"1\"\n"), kMachine, "SOFTWARE\\Other", "V", 256, std::nullopt},
    {"255 bytes and the zero fit 256", InKey("\"S\"=\"" + k255 + "\"\n"), kMachine,
     "SOFTWARE\\Tessaly", "S", 256, k255},
    {"256 bytes and the zero do not", InKey("\"S\"=\"" + k256 + "\"\n"), kMachine,
     "SOFTWARE\\Tessaly", "S", 256, std::nullopt},
    {"a dword fits 4 bytes", InKey("\"N\"=dword:00000031\n"), kMachine, "SOFTWARE\\Tessaly", "N", 4,
     std::string("1")},
    {"a dword does not fit 3", InKey("\"N\"=dword:00000031\n"), kMachine, "SOFTWARE\\Tessaly", "N",
     3, std::nullopt},
    {"unterminated string skipped", InKey("\"V\"=\"1\n\"W\"=\"2\"\n"), kMachine,
     "SOFTWARE\\Tessaly", "V", 256, std::nullopt},
    {"line after a bad one read", InKey("\"V\"=\"1\n\"W\"=\"2\"\n"), kMachine, "SOFTWARE\\Tessaly",
     "W", 256, "2"},
    {"bad dword skipped", InKey("\"N\"=dword:123456789\n"), kMachine, "SOFTWARE\\Tessaly", "N", 256,
     std::nullopt},
    {"bad hex skipped", InKey("\"H\"=hex:6g\n"), kMachine, "SOFTWARE\\Tessaly", "H", 256,
     std::nullopt},
    {"values below a bad key ignored", "[HKEY_NOWHERE\\SOFTWARE\\Tessaly]\n\"V\"=\"1\"\n", kMachine,
     "SOFTWARE\\Tessaly", "V", 256, std::nullopt},
    {"values below an empty component ignored",
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Tessaly]\n\"V\"=\"1\"\n", kMachine, "SOFTWARE\\Tessaly", "V",
     256, std::nullopt},
    {"values before any key ignored", "REGEDIT4\n\"V\"=\"1\"\n", kMachine, "", "V", 256,
     std::nullopt},
    {"comment", InKey("; \"V\"=\"1\"\n"), kMachine, "SOFTWARE\\Tessaly", "V", 256, std::nullopt},
    {"binary garbage", std::string("\x00\xff[\x01]\n\"\"\"=\n", 11), kMachine, "", "", 256,
     std::nullopt},
};

// The loop uses EXPECT, so one failing case does not hide the ones after it; `what` in the message
// tells which row failed.
TEST(RegistryDocumentTest, ReadsValuesAsText) {
  for (const ReadCase& c : kReadCases) {
    RegistryDocument document(c.file);
    EXPECT_EQ(document.ReadText(c.hive, c.key, c.name, c.buffer_bytes), c.expected) << c.what;
  }
}

// A file is well-formed when every line fits the grammar: what an edit that is not atomic
// leaves cut off, and any line outside the grammar, are not.
TEST(RegistryDocumentTest, WellFormedWhenEveryLineFitsTheGrammar) {
  // A missing line end after a complete value is accepted, so a cut is noticed by the unfinished
  // line it leaves, such as an open quote, an open bracket or a hex value ending in a backslash. A
  // second header below a key also fits the grammar, whereas a value needs a readable key line
  // above it.
  const struct {
    const char* what;
    std::string file;
    bool well_formed;
  } cases[] = {
      {"empty", "", true},
      {"a key without values", InKey(""), true},
      {"values, comments, blank lines, CRLF",
       InKey("; note\r\n\r\n  \"V\"=\"1\"\r\n@=dword:00000001\n\"H\"=hex:41,\\\n  42\n"), true},
      {"the header again after a key", "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\nREGEDIT4\n", true},
      {"the last line without its end", InKey("\"V\"=\"1\""), true},
      {"cut off in a string", InKey("\"Drivers.Allow\"=\"sh"), false},
      {"cut off in a name", InKey("\"Drivers.Al"), false},
      {"cut off in a key line", InKey("\"V\"=\"1\"\n[HKEY_LOCAL_MACH"), false},
      {"cut off in a hex value", InKey("\"H\"=hex:41,\\"), false},
      {"cut off after the equals sign", InKey("\"V\"="), false},
      {"a dword that does not parse", InKey("\"N\"=dword:123456789\n"), false},
      {"a key of an unknown hive", "[HKEY_NOWHERE\\A]\n", false},
      {"a value before any key", "REGEDIT4\n\"V\"=\"1\"\n", false},
      {"a line of other text", InKey("V=1\n"), false},
      {"binary garbage", std::string("\x00\xff\n", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryDocument(c.file).WellFormed(), c.well_formed) << c.what;
  }
}

// No line of the file names CLSID alone: it exists because keys below it do. The two spellings,
// CLSID and clsid, have to merge into one key.
TEST(RegistryDocumentTest, KeysExistWhenWrittenOrImpliedBySubkeys) {
  RegistryDocument document(
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32]\n[HKEY_CLASSES_ROOT\\clsid\\{B}]\n"
      "[HKEY_CLASSES_ROOT\\Rowlink.Rowlink]\n");
  EXPECT_TRUE(document.KeyExists(kClasses, "CLSID"));
  EXPECT_TRUE(document.KeyExists(kClasses, "clsid\\{a}"));
  EXPECT_TRUE(document.KeyExists(kClasses, "CLSID\\{A}\\InprocServer32"));
  EXPECT_FALSE(document.KeyExists(kClasses, "CLSID\\{C}"));
  EXPECT_FALSE(document.KeyExists(kMachine, "CLSID"));
  // Direct children only: InprocServer32 lies one level further down and is not listed. {A}
  // appears although it has no key line of its own.
  EXPECT_EQ(document.ListSubkeys(kClasses, "CLSID"), (std::vector<std::string>{"{A}", "{B}"}));
  // An empty path stands for the root of the hive. CLSID comes back as first spelled, not as the
  // later clsid.
  EXPECT_EQ(document.ListSubkeys(kClasses, ""),
            (std::vector<std::string>{"CLSID", "Rowlink.Rowlink"}));
}

TEST(RegistryDocumentTest, LinesForCheckNameEachValueAndEveryLineThatCannotBeRead) {
  using Kind = RegistryDocument::CheckedLine::Kind;
  RegistryDocument document(
      "REGEDIT4\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n"  // 2
      "\"A\"=\"1\"\n"                              // 3
      "; a comment\n\n"                            // 4, 5
      "\"B\"=hex:61,\\\n  62,00\n"                 // 6-7, one value
      "\"C\"=15\n"                                 // 8: no such data form
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"    // 9
      "\"D\"=\"x\"\n"                              // 10: another key's
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\n"   // 11: no closing bracket
      "\"E\"=\"2\"\n"                              // 12: below no key
      "[hkey_local_machine\\software\\tessaly]\n"  // 13: the same key again
      "@=\"3\"\n");                                // 14
  // Copied into tuples because CheckedLine declares no comparison, while tuples compare field by
  // field.
  std::vector<std::tuple<Kind, std::size_t, std::string>> lines;
  for (const auto& line : document.LinesForCheck(kMachine, "SOFTWARE\\Tessaly")) {
    lines.emplace_back(line.kind, line.line_number, line.name);
  }
  EXPECT_EQ(lines,
            (std::vector<std::tuple<Kind, std::size_t, std::string>>{{Kind::kValue, 3, "A"},
                                                                     {Kind::kValue, 6, "B"},
                                                                     {Kind::kUnreadable, 8, ""},
                                                                     {Kind::kBadKeyLine, 11, ""},
                                                                     {Kind::kUnreadable, 12, ""},
                                                                     {Kind::kValue, 14, ""}}));
}

// The files mix what a rewrite from the index would lose: comments, both kinds of line end, a
// continued value, a last line without an end, and lines outside the grammar.
TEST(RegistryDocumentTest, TextOfAnUnchangedDocumentIsTheFile) {
  const std::string files[] = {
      "",
      "REGEDIT4\n\n; kept\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:1\n",
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"V\"=hex:41,\\\r\n  42\r\nno final line end",
      "garbage [ ] \"=\n[HKEY_BAD]\n\t\n",
  };
  for (const std::string& file : files) EXPECT_EQ(RegistryDocument(file).Text(), file);
}

// One batch applied to one file. `after` is the whole expected text, so a changed comment, blank
// line or line end fails the case as surely as a wrong value does.
struct WriteCase {
  const char* what;
  std::string before;
  RegistryBatch batch;
  std::string after;
};

// Holds comments, two hives and a line outside the grammar. That line makes the file not
// WellFormed, yet a RegistryDocument still reads and edits the rest; it is the stores that treat
// such a file as empty.
const std::string kAdminFile =
    "REGEDIT4\n"
    "; settings of the gateway\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n"
    "\"ListenerPort\"=\"9628\"\n"
    "; allow the office\n"
    "\"IP.Allow\"=\"127.0.0.1;192.168.*.*\"\n"
    "bad line kept\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\AppID\\{5E1C}]\n"
    "@=\"Tessaly\"\n"
    "\"LocalService\"=\"Tessaly Gateway\"\n";

// kAdminFile with the first `from` replaced by `to`.
std::string AdminFileWith(std::string_view from, std::string_view to) {
  // `from` must occur in kAdminFile. If it does not, find gives npos and replace throws, and since
  // kWriteCases calls this during static initialisation, the program would end before a test runs.
  std::string text = kAdminFile;
  return text.replace(text.find(from), from.size(), to);
}

// An existing value keeps the spelling of the file, not that of the batch. A new one goes right
// below the key's last readable value, here "IP.Allow", and so above the bad line. Deleting appid
// takes the section of AppID\{5E1C} with it but leaves the blank line before it. Of two twins the
// later one is rewritten and the earlier one dropped, so "V"="1" and "v"="2" set to 3 leave
// "v"="3". The first row is also used by index in the MemoryRegistryStore test and must stay
// first.
const WriteCase kWriteCases[] = {
    {"existing value rewritten in place, keeping its spelling", kAdminFile,
     RegistryBatch().SetString(kMachine, "software\\tessaly", "listenerport", "7000"),
     AdminFileWith("\"ListenerPort\"=\"9628\"", "\"ListenerPort\"=\"7000\"")},
    {"new value after the key's last value", kAdminFile,
     RegistryBatch().SetString(kMachine, "SOFTWARE\\Tessaly", "Quote", "a\"b\\c"),
     AdminFileWith("bad line kept\n", "\"Quote\"=\"a\\\"b\\\\c\"\nbad line kept\n")},
    {"key removed with its values, comments stay", kAdminFile,
     RegistryBatch().DeleteKey(kClasses, "appid"),
     kAdminFile.substr(0, kAdminFile.find("[HKEY_CLASSES_ROOT"))},
    {"value removed", kAdminFile,
     RegistryBatch().DeleteValue(kClasses, "AppID\\{5e1c}", "localservice"),
     AdminFileWith("\"LocalService\"=\"Tessaly Gateway\"\n", "")},
    {"an empty registry gets its header", "",
     RegistryBatch().SetDefault(kClasses, "Rowlink.Rowlink", "Rowlink").CreateKey(kClasses, "X"),
     "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Rowlink.Rowlink]\n@=\"Rowlink\"\n\n[HKEY_CLASSES_ROOT\\X]\n"},
    {"removing what is missing changes nothing", kAdminFile,
     RegistryBatch().DeleteKey(kMachine, "SOFTWARE\\None").DeleteValue(kMachine, "A", "B"),
     kAdminFile},
    {"a value hidden by a later twin goes",
     "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"1\"\n\"v\"=\"2\"\n",
     RegistryBatch().SetString(kMachine, "A", "V", "3"),
     "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"3\"\n"},
    {"CRLF files get CRLF lines", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n",
     RegistryBatch().SetString(kMachine, "A", "V", "1"),
     "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"V\"=\"1\"\r\n"},
};

// Apply returns an error_code, which is false on success, so EXPECT_FALSE here means that the
// batch was accepted. This includes deleting keys and values that are not there.
TEST(RegistryDocumentTest, ChangesKeepEverythingElse) {
  for (const WriteCase& c : kWriteCases) {
    RegistryDocument document(c.before);
    EXPECT_FALSE(document.Apply(c.batch)) << c.what;
    EXPECT_EQ(document.Text(), c.after) << c.what;
    EXPECT_EQ(RegistryDocument(document.Text()).Text(), c.after) << c.what;
  }
}

// Each text needs care on the way out or back: a lone backslash or quote has to be escaped, ""
// must read back as a set value and not as a missing one, and 255 bytes are the most that a
// 256-byte buffer takes.
TEST(RegistryDocumentTest, WrittenStringsReadBack) {
  const std::string texts[] = {"", "a\"b\\c", "\\", "\"", "Zo\xC3\xAB", std::string(255, 'z')};
  for (const std::string& text : texts) {
    RegistryDocument document;
    ASSERT_FALSE(document.Apply(RegistryBatch().SetString(kMachine, "K", "V", text)));
    RegistryDocument reread(document.Text());
    EXPECT_EQ(reread.ReadText(kMachine, "K", "V", 256), text);
  }
}

// The first two batches start with a change that is valid by itself, so they fail the test if
// changes before the refused one stay applied. The refused ones have a line break or a zero byte
// in a name, path or text, an empty path component, a trailing backslash, or a value directly at
// the root of a hive.
TEST(RegistryDocumentTest, RefusesUnstorableChangesWhole) {
  const RegistryBatch batches[] = {
      RegistryBatch().SetString(kMachine, "A", "V", "1").SetString(kMachine, "A", "W", "x\ny"),
      RegistryBatch().SetString(kMachine, "A", "V", "1").SetString(kMachine, "", "W", "1"),
      RegistryBatch().SetString(kMachine, "A\\\\B", "W", "1"),
      RegistryBatch().SetString(kMachine, "A\\", "W", "1"),
      RegistryBatch().SetString(kMachine, "A", "W\r", "1"),
      RegistryBatch().CreateKey(kMachine, std::string("A\0B", 3)),
  };
  for (const RegistryBatch& batch : batches) {
    RegistryDocument document(kAdminFile);
    EXPECT_EQ(document.Apply(batch), std::make_error_code(std::errc::invalid_argument));
    // The text is compared as a whole, so a leftover key line or value from the valid part of a
    // batch would show.
    EXPECT_EQ(document.Text(), kAdminFile);
  }
}

// A hex value whose last piece ends in "\" with no piece after it is unreadable; no change
// elsewhere may turn the next line into its continuation.
TEST(RegistryDocumentTest, DanglingHexContinuationStaysUnreadable) {
  struct Case {
    const char* what;
    std::string before;
    RegistryBatch batch;
  };
  const Case cases[] = {
      {"a key appended after it", "[HKEY_LOCAL_MACHINE\\A]\n\"B\"=hex:41,\\",
       RegistryBatch().SetString(kMachine, "C", "V", "1")},
      {"a value between it and a piece removed",
       "[HKEY_LOCAL_MACHINE\\A]\n\"B\"=hex:41,\\\n\"V\"=\"1\"\n  42\n",
       RegistryBatch().DeleteValue(kMachine, "A", "V")},
      {"a hidden twin between it and a piece removed",
       "[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"0\"\n\"B\"=hex:41,\\\n\"V\"=\"1\"\n  42\n\"v\"=\"2\"\n",
       RegistryBatch().SetString(kMachine, "A", "V", "3")},
  };
  for (const Case& c : cases) {
    RegistryDocument document(c.before);
    // B has to be unreadable before the change as well; otherwise the check after it would say
    // nothing about the edit.
    ASSERT_EQ(document.ReadText(kMachine, "A", "B", 256), std::nullopt) << c.what;
    ASSERT_FALSE(document.Apply(c.batch)) << c.what;
    // Parsed afresh from the text, because lines are joined to a continuation when the file is
    // read.
    EXPECT_EQ(RegistryDocument(document.Text()).ReadText(kMachine, "A", "B", 256), std::nullopt)
        << c.what;
  }
}

// Random files built from the grammar's own pieces: whatever the bytes, the document keeps
// them, and a change leaves a file that reads back the changed value and every other value
// as before.
TEST(RegistryDocumentTest, AnyFileSurvivesReadingAndChanging) {
  // clang-format off
  const std::string_view pieces[] = {
      "REGEDIT4", "[", "]", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "\\", "A", "b", "\"",
      "=", "@", "dword:", "hex:", "hex(7):", "0a", ",", ";", " ", "\t", "\r", "\n", "\r\n",
      std::string_view("\0", 1), "\xff", "\xC3\xAB", "00000001",
      "[HKEY_LOCAL_MACHINE\\A]\n", "[hkey_local_machine\\a\\B]\n", "\"b\"=\"1\"\n",
      "\"v\"=\"2\"\n", "\"B\"=hex:41,\\\n", "\"b\"=dword:00000031\n",
      "  42\n", "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n", "\"V\"=hex:43\n"};
  // clang-format on
  std::mt19937 random(20240501);
  // Counts the files in which A has a readable b. Without enough of them the comparison of `other`
  // would mostly be nullopt against nullopt and prove little.
  int readable = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string file;
    // From 0 to 59 pieces, so the empty file is among the inputs. The generator has a fixed seed
    // and its sequence is set by the C++ standard, so a failing round comes up again on the next
    // run.
    const int length = static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) file += pieces[random() % std::size(pieces)];
    RegistryDocument document(file);
    ASSERT_EQ(document.Text(), file);

    // Value b of key A, which the batch below does not touch. It may be nullopt, and then it has
    // to stay so: an edit must not make an unreadable value readable.
    const std::optional<std::string> other = document.ReadText(kMachine, "A", "b", 1024);
    readable += other.has_value();
    // Value b of A\B, read before the batch. Despite the variable's name that key is not deleted;
    // the batch writes another value into it and deletes its subkey A\B\C.
    const std::optional<std::string> deleted_key = document.ReadText(kMachine, "A\\B", "b", 1024);
    // Covers three kinds of change at once. The random file may lack any of these keys and values:
    // setting a value creates its key, and deleting what is missing still succeeds. The letter
    // case differs from that of the pieces, so matching must ignore it.
    ASSERT_FALSE(document.Apply(RegistryBatch()
                                    .SetString(kMachine, "A\\b", "V", "x\"y")
                                    .DeleteValue(kMachine, "A", "v")
                                    .DeleteKey(kMachine, "a\\b\\c")));
    // The checks below use a second document parsed from the written text, so they test the file
    // that was produced and not the index of the edited document.
    RegistryDocument reread(document.Text());
    EXPECT_EQ(reread.ReadText(kMachine, "A\\b", "V", 256), "x\"y") << file;
    EXPECT_EQ(reread.ReadText(kMachine, "A", "b", 1024), other) << file;
    EXPECT_EQ(reread.ReadText(kMachine, "A", "v", 1024), std::nullopt) << file;
    EXPECT_EQ(reread.ReadText(kMachine, "A\\B\\C", "V", 1024), std::nullopt) << file;
    // Holds even when the write of V had to add a line to this key or drop twins of V next to b.
    EXPECT_EQ(reread.ReadText(kMachine, "A\\b", "b", 1024), deleted_key) << file;
  }
  EXPECT_GT(readable, 100);  // the pieces make enough files with the value to compare
}

// Shows that reading and writing treat a file that is not WellFormed differently: the read finds
// nothing, while the change still goes into the stored text and keeps the bad line.
TEST(MemoryRegistryStoreTest, ReadsAndWritesLikeTheFile) {
  MemoryRegistryStore store(kAdminFile);
  // Its "bad line kept" makes the file unreadable, for the file store as for this one.
  EXPECT_EQ(store.ReadText(kMachine, "SOFTWARE\\Tessaly", "ListenerPort", 256), std::nullopt);
  EXPECT_FALSE(store.Apply(kWriteCases[0].batch));
  EXPECT_EQ(store.Text(), kWriteCases[0].after);
  // A refused batch leaves the store's text as the previous Apply left it.
  EXPECT_EQ(store.Apply(RegistryBatch().SetString(kMachine, "", "V", "1")),
            std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(store.Text(), kWriteCases[0].after);
  // Reset replaces the whole text. This one fits the grammar, so the same read that found nothing
  // above now gives the value.
  store.Reset(InKey("\"ListenerPort\"=\"9628\"\n"));
  EXPECT_EQ(store.ReadText(kMachine, "SOFTWARE\\Tessaly", "ListenerPort", 256), "9628");
  // An empty file is WellFormed, so nullopt here means that the value is missing, not that the
  // file was rejected.
  store.Reset("");
  EXPECT_EQ(store.ReadText(kMachine, "SOFTWARE\\Tessaly", "ListenerPort", 256), std::nullopt);
}

}  // namespace
}  // namespace tessaly::platform
