/*
 * Checks that contexts are made from good files and refused for bad ones, with a reason that names
 * the problem. A throwaway authority issues certificates into a temporary folder, and each test
 * then points at them, spoils them or changes their mode before asking for a context. The reload
 * test also depends on order, as it compares each result with the context returned before it.
 */
#include "platform/tls/tls_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/tls/reloading_server_context.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace tessaly::platform {
namespace {

using testing::CertificateFiles;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::TestAuthority;

class TlsContextTest : public ::testing::Test {
 protected:
  TempDir folder_;
  // The members build on each other in this order: the authority writes into the folder, and the
  // server's files are issued by the authority.
  TestAuthority authority_{folder_, "Test Authority"};
  CertificateFiles server_ = authority_.IssueServer();
};

TEST_F(TlsContextTest, TheServerConfigurationNamesWhatIsWrongWithItsFiles) {
  const CertificateFiles other = authority_.IssueServer("other");
  const std::string garbage = folder_.File("garbage.pem");
  // The file also serves as a key below, and MakeServerContext checks the key's mode before
  // parsing it; without the narrow mode that case would fail for exposure instead.
  testing::WriteFile(garbage, "-----BEGIN CERTIFICATE-----\nnot base64\n");
  ::chmod(garbage.c_str(), 0600);
  const std::string missing = folder_.File("missing.pem");
  const struct Case {
    const char* name;
    TlsServerFiles files;
    std::string reason;
  } cases[] = {
      {"fine", {server_.certificate, server_.key, ""}, ""},
      {"fine with a client CA",
       {server_.certificate, server_.key, authority_.certificate_file()},
       ""},
      {"no certificate", {"", server_.key, ""}, "TLS.CertificateFile is not set"},
      {"missing certificate",
       {missing, server_.key, ""},
       "TLS.CertificateFile " + missing + " cannot be read"},
      {"missing key",
       {server_.certificate, missing, ""},
       "TLS.KeyFile " + missing + " cannot be read"},
      {"missing client CA", {server_.certificate, server_.key, missing}, "TLS.ClientCAFile"},
      {"unparsable certificate",
       {garbage, server_.key, ""},
       "certificate file " + garbage + " cannot be parsed"},
      {"unparsable key",
       {server_.certificate, garbage, ""},
       "key file " + garbage + " cannot be parsed"},
      {"unparsable client CA", {server_.certificate, server_.key, garbage}, "cannot be parsed"},
      {"key of another certificate", {server_.certificate, other.key, ""}, "does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsContextResult made = MakeServerContext(c.files);
    if (c.reason.empty()) {
      EXPECT_EQ(made.failure, "");
      EXPECT_NE(made.context, nullptr);
    } else {
      EXPECT_THAT(made.failure, HasSubstr(c.reason));
      EXPECT_EQ(made.context, nullptr);
      // A reason must stay on one line, even when it includes text from OpenSSL.
      EXPECT_EQ(made.failure.find('\n'), std::string::npos);
    }
  }
}

TEST_F(TlsContextTest, AKeyFileMayBeReadByItsOwnerAndTheServicesGroupOnly) {
  const struct Case {
    mode_t mode;
    bool accepted;
  } cases[] = {{0600, true},  {0400, true},  {0640, true},  {0644, false},
               {0604, false}, {0660, false}, {0620, false}, {0666, false}};
  for (const Case& c : cases) {
    // The trace prints the mode in decimal, so 0640 appears as 416.
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(server_.key.c_str(), c.mode), 0);
    const std::string why = KeyFileExposure(server_.key);
    EXPECT_EQ(why.empty(), c.accepted) << why;
    EXPECT_EQ(MakeServerContext({server_.certificate, server_.key, ""}).context != nullptr,
              c.accepted);
  }
}

TEST_F(TlsContextTest, TheServerConfigurationIsMadeAgainWhenAFileChanges) {
  ReloadingServerContext reloading({server_.certificate, server_.key, ""});
  ASSERT_EQ(reloading.Load(), "");
  // Holding this pointer keeps the first context alive, so a new one cannot reuse its address and
  // the comparisons below are reliable.
  const TlsContext first = reloading.Current();
  EXPECT_EQ(reloading.Current(), first);

  authority_.IssueServer();  // renewed in place
  std::string failure;
  const TlsContext renewed = reloading.Current(&failure);
  EXPECT_EQ(failure, "");
  EXPECT_NE(renewed, first);

  // A broken renewal keeps the last good configuration and is reported once.
  testing::WriteFile(server_.certificate, "broken");
  EXPECT_EQ(reloading.Current(&failure), renewed);
  EXPECT_THAT(failure, HasSubstr("cannot be parsed"));
  // Cleared so that the last check proves that nothing was stored for a version of the files
  // already reported.
  failure.clear();
  EXPECT_EQ(reloading.Current(&failure), renewed);
  EXPECT_EQ(failure, "");
}

TEST_F(TlsContextTest, AClientCertificateNeedsItsKey) {
  // The authority file is valid because it is loaded first; a bad one would fail before the check
  // of the pair is reached.
  EXPECT_THAT(MakeClientContext({authority_.certificate_file(), server_.certificate, ""}).failure,
              HasSubstr("needs its key"));
  // With no authority named, the system's default locations are used, and OpenSSL does not treat a
  // missing default location as an error.
  EXPECT_EQ(MakeClientContext({"", "", ""}).failure, "");
  EXPECT_THAT(MakeClientContext({folder_.File("none.pem"), "", ""}).failure,
              HasSubstr("cannot be read"));
}

}  // namespace
}  // namespace tessaly::platform
