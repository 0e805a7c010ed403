/*
 * Tests the settings check on its finished messages as well as on its raw problems. Most inputs
 * are rows of a table: a helper puts the settings key above the row's value lines, parses the
 * whole in memory and formats each problem, so one string comparison covers line number, name,
 * wording and order. A separate test makes sure that secrets stay out of the messages. The last
 * one writes real files to a temporary folder, because the failures before parsing (missing, not
 * regular, too large) arise only in CheckSettingsFile.
 */
#include "server/settings/settings_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tessaly {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> Check(const std::string& values) {
  const std::string file = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n" + values;
  std::vector<std::string> lines;
  // The parsed document is a temporary, but the problems own their strings, so they can be
  // formatted after it is gone.
  for (const SettingsProblem& problem : CheckSettings(platform::RegistryDocument(file))) {
    lines.push_back(FormatSettingsProblem("f", problem));
  }
  return lines;
}

struct Case {
  std::string values;  // the lines below the settings key, which is line 3
  // The formatted lines in file order; empty when every value reads as written.
  std::vector<std::string> problems;
};

// Out-of-range numbers keep the low bits that fit the field: 70000 - 65536 = 4464 for a port,
// 65537 becomes 1 in 16 bits, and -2 becomes 4294967296 - 2 = 4294967294. The dword arrives as the
// byte 0x0a, which SpellNumber skips as a blank, leaving no digits. 192.168.1 fails with three
// parts and no "*", while 10.*.0.1 passes because IsAddressEntry stops at the first "*".
// "SQLTimout" is one edit from a known name; "Colour" is more than two from all of them, so it
// gets no suggestion.
const Case kCases[] = {
    // Read as written: nothing to say.
    {"\"SQLTimeout\"=\"30\"\n\"sockettimeout\"=\" 10\"\n\"ListenerPort\"=\"0\"\n", {}},
    {"\"MaxThreadCount\"=\"-1\"\n\"MaxResultBytes\"=\"18446744073709551615\"\n", {}},
    {"\"IP.Allow\"=\"127.0.0.1;192.168.*;10.*.0.1;*\"\n\"IP.Deny\"=\"\"\n", {}},
    {"\"ListenerAddress\"=\"127.0.0.1\"\n\"Drivers.Allow\"=\"shop;reports\"\n", {}},
    // Numbers the server reads otherwise.
    {"\"SQLTimeout\"=\"15s\"\n",
     {"f:4: SQLTimeout: \"15s\" is read as 15: the server ignores \"s\""}},
    {"\"SocketTimeout\"=\"ten\"\n",
     {"f:4: SocketTimeout: \"ten\" is not a number: the server reads it as 0"}},
    {"\"MaxThreadCount\"=dword:0000000a\n",
     {"f:4: MaxThreadCount: \"\\x0a\" is not a number: the server reads it as 0"}},
    {"\"UseCDATA\"=\"256\"\n",
     {"f:4: UseCDATA: \"256\" is out of range (0 to 255): the server reads it as 0"}},
    {"\"UseMSDTD\"=\"65537\"\n",
     {"f:4: UseMSDTD: \"65537\" is out of range (-32768 to 32767): the server reads it as 1"}},
    {"\"PoolMaxIdle\"=\"-2\"\n",
     {"f:4: PoolMaxIdle: \"-2\" is out of range (0 to 4294967295): the server reads it as "
      "4294967294"}},
    {"\"DebugLevel\"=\"99999999999999999999\"\n",
     {"f:4: DebugLevel: \"99999999999999999999\" is out of range (-2147483648 to 2147483647): "
      "the server reads it as 1661992959"}},
    {"\"ListenerPort\"=\"70000\"\n",
     {"f:4: ListenerPort: \"70000\" is out of range (0 to 65535): the server listens on port "
      "4464"}},
    {"\"SQLTimeout\"=\"" + std::string(300, '1') + "\"\n",
     {"f:4: SQLTimeout: is longer than 255 bytes: the server ignores it and uses its default"}},
    // Lists and addresses.
    {"\"IP.Allow\"=\"10.0.0.0/8;192.168.1;010.0.0.1; 127.0.0.1;127.0.0.1\"\n",
     {"f:4: IP.Allow: entry \"10.0.0.0/8\" is not an address with \"*\" parts: no client ever "
      "matches it",
      "f:4: IP.Allow: entry \"192.168.1\" is not an address with \"*\" parts: no client ever "
      "matches it",
      "f:4: IP.Allow: entry \"010.0.0.1\" is not an address with \"*\" parts: no client ever "
      "matches it",
      "f:4: IP.Allow: entry \" 127.0.0.1\" is not an address with \"*\" parts: no client ever "
      "matches it"}},
    {"\"TLS.CertificateFile\"=\"/nonexistent/server.crt\"\n\"TLS.KeyFile\"=\"/\"\n"
     "\"TLS.ClientCAFile\"=\"\"\n\"TLS.Port\"=\"9629\"\n",
     {"f:4: TLS.CertificateFile: \"/nonexistent/server.crt\" cannot be read (No such file or "
      "directory)",
      "f:5: TLS.KeyFile: \"/\" cannot be read (not a regular file)"}},
    {"\"ListenerAddress\"=\"localhost\"\n",
     {"f:4: ListenerAddress: \"localhost\" is not an IPv4 address: the server does not listen"}},
    // Names and lines.
    {"\"SQLTimeOut\"=\"5\"\n\"SQLTimout\"=\"5\"\n\"Colour\"=\"red\"\n",
     {"f:5: SQLTimout: is not a setting the server knows: the server ignores it "
      "(\"SQLTimeout\"?)",
      "f:6: Colour: is not a setting the server knows: the server ignores it"}},
    {"\"SQLTimeout\"=\"5\"\n\"sqltimeout\"=\"6\"\n",
     {"f:4: SQLTimeout: is set again on line 5: the server reads only that one"}},
    {"\"SQLTimeout\"=5\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\n\"SocketTimeout\"=\"x\"\n",
     {"f:4: this line cannot be read (a value is \"name\"=\"text\" below a [key] line): while "
      "the file holds it, the server reads none of the file and keeps the settings it read last "
      "(at start, the defaults)",
      "f:5: this key line cannot be read (a value is \"name\"=\"text\" below a [key] line): "
      "while the file holds it, the server reads none of the file and keeps the settings it "
      "read last (at start, the defaults)",
      "f:6: this line cannot be read (a value is \"name\"=\"text\" below a [key] line): while "
      "the file holds it, the server reads none of the file and keeps the settings it read last "
      "(at start, the defaults)"}},
};

TEST(SettingsCheckTest, SaysWhereTheServerReadsAValueOtherwiseThanWritten) {
  for (const Case& c : kCases) {
    // The row's input is printed on a mismatch, since the rows have no names, and the loop goes on
    // to the next row.
    EXPECT_EQ(Check(c.values), c.problems) << c.values;
  }
}

TEST(SettingsCheckTest, NeverQuotesAnUnknownValueOrAnUnreadableLine) {
  // The first name is one letter short of a known one, so its message may quote the suggested name
  // but not the value. The second value lacks its opening quote, which makes the whole line
  // unreadable.
  for (const std::string& lines : Check("\"Ready.ConectionString\"=\"PWD=hunter2\"\n"
                                        "\"ConnectionString\"=PWD=hunter2\n")) {
    EXPECT_THAT(lines, ::testing::Not(HasSubstr("hunter2")));
  }
}

TEST(SettingsCheckTest, AFileThatCannotBeReadIsOneProblem) {
  testing::TempDir folder;
  EXPECT_THAT(CheckSettingsFile(folder.path() / "missing.reg"),
              ElementsAre(::testing::Field(&SettingsProblem::text, HasSubstr("No such file"))));
  // The folder exists, so is_regular_file returns false without setting an error, and the fixed
  // text is used instead of a system message.
  EXPECT_THAT(
      CheckSettingsFile(folder.path()),
      ElementsAre(::testing::Field(&SettingsProblem::text, HasSubstr("not a regular file"))));
  // A file without the settings key leaves every setting at its default, as written.
  testing::WriteFile(folder.path() / "big.reg",
                     "REGEDIT4\n;" + std::string(platform::kMaxRegistryFileBytes, 'x') + "\n");
  // The header, the semicolon and the line ends put this file 11 bytes over the limit; one of
  // exactly the limit would still be read.
  EXPECT_THAT(CheckSettingsFile(folder.path() / "big.reg"),
              ElementsAre(::testing::Field(&SettingsProblem::text, HasSubstr("larger than"))));
  testing::WriteFile(folder.path() / "empty.reg", "");
  // Copying zero bytes sets the fail state of the output stream only. CheckSettingsFile tests the
  // input stream, so an empty file is no read error.
  EXPECT_THAT(CheckSettingsFile(folder.path() / "empty.reg"), ::testing::IsEmpty());
  EXPECT_EQ(FormatSettingsProblem("/etc/r.reg", {0, "", "cannot be read"}),
            "/etc/r.reg: cannot be read");
}

}  // namespace
}  // namespace tessaly
