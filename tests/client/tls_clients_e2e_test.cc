// The component and rowlink on the server's TLS port: the same answers as on the plain port in
// every result form, the server verified before the request goes out (a refusal is the
// component's failure document with its reason, an error event, and rowlink's exit 3 with
// the reason on one line), and the client's own certificate for a server that asks for one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/irowlink.h"
#include "client/rowlink.h"
#include "platform/automation/bstr.h"
#include "tests/client/registered_component.h"
#include "tests/support/database_tool.h"
#include "tests/support/free_port.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"
#include "tests/support/test_certificates.h"

namespace tessaly::testing {
namespace {

using ::testing::HasSubstr;

std::string RowlinkProgramPath() {
  const char* build = std::getenv("TESSALY_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/bin/rowlink";
}

// The TLS properties of one call; an empty text leaves its property unset.
struct ClientTls {
  std::string ca_file;
  CertificateFiles own;
  std::string server_name;
};

class TlsClientsTest : public ::testing::Test {
 protected:
  // The server checks clients against the same authority that signed its own certificate, so one
  // CA file serves both sides. The options are built here since they need the port and the files
  // of the members below.
  void SetUp() override {
    TessalyServerOptions options;
    options.settings = {{"UseMSDTD", "0"},
                        {"DebugLevel", "2"},
                        {"TLS.Port", std::to_string(tls_port_)},
                        {"TLS.CertificateFile", server_files_.certificate},
                        {"TLS.KeyFile", server_files_.key},
                        {"TLS.ClientCAFile", authority_.certificate_file()}};
    server_.emplace(options);
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
  }

  // ExecSQL of a new component object, plain when `tls` is null.
  std::string ComponentExec(const std::string& sql, std::uint16_t port, const ClientTls* tls) {
    using automation::Bstr;
    client::IRowlink* rowlink = nullptr;
    EXPECT_EQ(
        client::CreateRowlink(nullptr, client::IID_IRowlink, reinterpret_cast<void**>(&rowlink)),
        automation::S_OK);
    const Bstr host = Bstr::FromUtf8("127.0.0.1"),
               cs = Bstr::FromUtf8(database_.ConnectionString());
    rowlink->put_HostName(host.get());
    // Ports above 32767 wrap to a negative value to fit the signed property: 50000 becomes -15536.
    rowlink->put_Port(static_cast<std::int16_t>(port));
    rowlink->put_ConnectionString(cs.get());
    rowlink->put_SocketTimeout(10);
    if (tls != nullptr) {
      rowlink->put_UseTLS(1);
      const std::pair<automation::HRESULT (client::IRowlink::*)(automation::BSTR),
                      const std::string*>
          texts[] = {{&client::IRowlink::put_TLSCAFile, &tls->ca_file},
                     {&client::IRowlink::put_TLSCertificateFile, &tls->own.certificate},
                     {&client::IRowlink::put_TLSKeyFile, &tls->own.key},
                     {&client::IRowlink::put_TLSServerName, &tls->server_name}};
      for (const auto& [put, text] : texts) {
        if (text->empty()) continue;
        const Bstr value = Bstr::FromUtf8(*text);
        (rowlink->*put)(value.get());
      }
    }
    const Bstr statement = Bstr::FromUtf8(sql);
    automation::BSTR result = nullptr;
    // Refusals do not show in the HRESULT: ExecSQL is expected to return S_OK even when TLS fails,
    // and the reason then stands in the returned document.
    EXPECT_EQ(rowlink->ExecSQL(statement.get(), &result), automation::S_OK);
    const std::string answer = automation::Utf8FromBstr(result);
    automation::SysFreeString(result);
    rowlink->Release();
    return answer;
  }

  // Mirrors ComponentExec for the program, with the same database and timeout. No host is passed,
  // so the program's own default applies, and the statement goes last, after the TLS options.
  ToolResult RowlinkExec(const std::string& sql, std::uint16_t port,
                         std::vector<std::string> tls_options) {
    std::vector<std::string> arguments = {RowlinkProgramPath(),
                                          "-p",
                                          std::to_string(port),
                                          "-c",
                                          database_.ConnectionString(),
                                          "-t",
                                          "10"};
    arguments.insert(arguments.end(), tls_options.begin(), tls_options.end());
    arguments.push_back(sql);
    return RunTool(arguments, "", std::chrono::seconds(30));
  }

  RegisteredComponent component_;
  // The order of the members matters: the folder comes before the authorities built on it, these
  // before the certificates they issue, and server_ stands last so that it is destroyed first,
  // while its files and database still exist.
  TempDir folder_;
  TestAuthority authority_{folder_, "Test Authority"};
  TestAuthority other_{folder_, "Other Authority"};
  CertificateFiles server_files_ = authority_.IssueServer();
  CertificateFiles alice_ = authority_.Issue("alice", CertificateRequest("alice"));
  const std::uint16_t tls_port_ = FreeLoopbackPort();
  // The values include a non-ASCII letter, markup characters, a fraction and nulls, so each result
  // form has to encode and escape them the same way on both ports.
  SqliteDatabase database_{
      "CREATE TABLE t (id INTEGER, name TEXT, x REAL);"
      "INSERT INTO t VALUES (1, 'Zo\xC3\xAB & <b>', 2.5), (2, NULL, NULL);"};
  std::optional<TessalyServer> server_;
};

TEST_F(TlsClientsTest, EveryResultFormGivesTheAnswersOfThePlainPort) {
  const ClientTls alice{authority_.certificate_file(), alice_, ""};
  const std::vector<std::string> alice_options = {
      "--cacert", authority_.certificate_file(), "--cert", alice_.certificate, "--key", alice_.key};
  for (const char* form : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("UseMSDTD ") + form);
    server_->SetSetting("UseMSDTD", form);
    // The second statement fails in the database, so error answers are compared as well.
    for (const char* sql : {"select * from t order by id", "select * from no_such_table"}) {
      SCOPED_TRACE(sql);
      const std::string plain = ComponentExec(sql, server_->port(), nullptr);
      // Two equal connection failures would also compare equal. This stops the test unless the
      // plain port gave a real answer; a missing table is not reported with status="failure".
      ASSERT_THAT(plain, ::testing::Not(HasSubstr("status=\"failure\"")));
      EXPECT_EQ(ComponentExec(sql, tls_port_, &alice), plain);
      const ToolResult plain_run = RowlinkExec(sql, server_->port(), {});
      const ToolResult tls_run = RowlinkExec(sql, tls_port_, alice_options);
      EXPECT_EQ(tls_run.exit_code, plain_run.exit_code);
      EXPECT_EQ(tls_run.output, plain_run.output);
    }
  }
}

TEST_F(TlsClientsTest, TheServerIsVerifiedBeforeTheRequestGoesOut) {
  // Both this certificate and the next name localhost, which their cases pass as the server name,
  // so the name matches and the date or the signer is the one thing wrong.
  const CertificateFiles expired =
      authority_.Issue("expired", CertificateRequest("localhost").Dns("localhost").Expired());
  const CertificateFiles self =
      authority_.Issue("self", CertificateRequest("localhost").Dns("localhost").SelfSigned());
  // Cases without `served` have to come first: a later case overwrites the server's files and
  // nothing restores them, so the server's own certificate is gone from then on.
  const struct Case {
    const char* name;
    std::string ca_file;
    std::string server_name;
    const CertificateFiles* served;  // what the server presents; null: its own
    std::string reason;
  } cases[] = {
      {"wrong authority", other_.certificate_file(), "", nullptr,
       "unable to get local issuer certificate"},
      {"wrong name", authority_.certificate_file(), "db.example.org", nullptr, "hostname mismatch"},
      {"expired", authority_.certificate_file(), "localhost", &expired, "certificate has expired"},
      {"self-signed", authority_.certificate_file(), "localhost", &self, "self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.served != nullptr) {
      // The files are replaced under the paths the server was configured with, and it is not
      // restarted: the expected reason can appear only if it presents the new pair on the next
      // connection.
      std::filesystem::copy_file(c.served->certificate, server_files_.certificate,
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(c.served->key, server_files_.key,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    // Counts the events written so far, so that the check below looks at this case alone.
    const std::size_t requests_before = server_->EventTexts().size();
    // Alice's certificate comes from the authority the server accepts, so the refusal does not
    // stem from the client's side.
    const ClientTls tls{c.ca_file, alice_, c.server_name};
    const std::string answer = ComponentExec("select 1", tls_port_, &tls);
    EXPECT_EQ(answer,
              "<?xml version=\"1.0\"?>\r\n<result status=\"failure\">\r\n<error>TLS failure: " +
                  c.reason + "</error>\r\n</result>\r\n");
    // The log keeps growing over the cases, but their reasons differ, so an earlier entry cannot
    // satisfy a later case.
    EXPECT_THAT(
        ReadFile(component_.event_log_path()),
        HasSubstr("\"type\":\"error\",\"text\":\"ExecSQL reports TLS failure: " + c.reason));

    std::vector<std::string> options = {"--cacert",         c.ca_file, "--cert",
                                        alice_.certificate, "--key",   alice_.key};
    if (!c.server_name.empty()) options.insert(options.end(), {"--servername", c.server_name});
    const ToolResult run = RowlinkExec("select 1", tls_port_, options);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_THAT(run.output, HasSubstr("rowlink: TLS with 127.0.0.1:" + std::to_string(tls_port_) +
                                      " failed: " + c.reason + "\n"));
    // No request reached the server.
    const std::vector<std::string> events = server_->EventTexts();
    // Covers both attempts of this case, the component's and rowlink's.
    for (std::size_t i = requests_before; i < events.size(); ++i) {
      EXPECT_THAT(events[i], ::testing::Not(HasSubstr("executing SQL")));
    }
  }
}

TEST_F(TlsClientsTest, AServerThatAsksForACertificateRefusesAClientWithout) {
  // The authority is the right one and just the certificate and key are empty, so the client
  // accepts the server and the missing certificate is the sole cause.
  const ClientTls anonymous{authority_.certificate_file(), {}, ""};
  const std::string answer = ComponentExec("select 1", tls_port_, &anonymous);
  // TLS 1.3 completes the client's side before the server judges its certificate: the
  // refusal comes as the end of the connection.
  EXPECT_THAT(answer, HasSubstr("status=\"failure\""));
  // The client's answer does not tell why, so the reason is taken from the server's events. It is
  // awaited because the server may write it after the client has its answer.
  EXPECT_TRUE(server_->WaitForEvent(
      "ReadWriteSocket reports TLS handshake from 127.0.0.1 (no client certificate) refused: "
      "peer did not return a certificate"));
}

}  // namespace
}  // namespace tessaly::testing
