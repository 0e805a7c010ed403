// The settings page (man/tessaly-settings.5.page) against the code: it documents exactly the
// values the server reads, and the defaults it gives are the ones the server applies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/registry/registry_store_wrapper.h"
#include "server/settings/settings.h"
#include "server/settings/settings_check.h"
#include "testing/memory_registry_store.h"
#include "tools/manual/manual_page.h"

namespace tessaly {
namespace {

manual::Page SettingsPage() {
  std::ifstream in(TESSALY_SETTINGS_PAGE);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  std::optional<manual::Page> page = manual::ParsePage(text.str(), &error);
  EXPECT_TRUE(page.has_value()) << error;
  return page.value_or(manual::Page{});
}

std::set<std::string> DocumentedSettings(const manual::Page& page) {
  std::set<std::string> names;
  for (const manual::Section& section : page.sections) {
    if (!section.settings) continue;
    for (const manual::Block& block : section.blocks) {
      for (const manual::Item& item : block.items) names.insert(item.term);
    }
  }
  return names;
}

// Records the names of the settings values read through it.
class RecordingStore final : public platform::RegistryStoreWrapper {
 public:
  using RegistryStoreWrapper::RegistryStoreWrapper;
  std::optional<std::string> ReadText(platform::Hive hive, std::string_view key_path,
                                      std::string_view value_name,
                                      std::size_t buffer_bytes) const override {
    if (hive == platform::Hive::HKEY_LOCAL_MACHINE && key_path == kSettingsKeyPath) {
      names.emplace(value_name);
    }
    return RegistryStoreWrapper::ReadText(hive, key_path, value_name, buffer_bytes);
  }
  mutable std::set<std::string> names;
};

// A list setting's entries, each followed by its ";".
std::string Joined(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text.append(entry).push_back(';');
  return text;
}

// Everything the server reads from its settings: at every connection and at start. A new
// reader of settings belongs here, and its fields in Snapshot.
std::string Snapshot(const platform::RegistryStore& store) {
  Settings settings;
  LoadSettings(store, settings);
  std::ostringstream out;
  out << "DebugLevel " << settings.DebugLevel << ", SQLTimeout " << settings.SQLTimeout
      << ", SocketTimeout " << settings.SocketTimeout << ", IP.Allow '" << settings.IPAllow
      << "', IP.Deny '" << settings.IPDeny << "', ProxyProtocol.From '"
      << settings.ProxyProtocolFrom << "', UseCDATA " << int{settings.UseCDATA} << ", UseMSDTD "
      << settings.UseMSDTD << ", MaxThreadCount " << settings.MaxThreadCount << ", MaxResultBytes "
      << settings.MaxResultBytes << ", MaxConnectionsPerAddress "
      << settings.MaxConnectionsPerAddress << ", ThreadIdleSeconds " << settings.ThreadIdleSeconds
      << ", Drivers.Allow '" << Joined(settings.DriversAllow) << "', ConnectionString.Deny '"
      << Joined(settings.ConnectionStringDeny) << "', ListenerPort " << ReadListenerPort(store)
      << ", ListenerAddress " << ReadListenerAddress(store) << ", TLS.AllowSubjects '"
      << Joined(settings.TLSAllowSubjects) << "'";
  const ListenerSettings listeners = ReadListenerSettings(store);
  out << ", PlainListener " << listeners.plain_listener << ", TLS.Port " << listeners.tls_port
      << ", TLS.CertificateFile '" << listeners.tls_certificate_file << "', TLS.KeyFile '"
      << listeners.tls_key_file << "', TLS.ClientCAFile '" << listeners.tls_client_ca_file << "'";
  const MetricsSettings metrics = ReadMetricsSettings(store);
  out << ", Metrics.Port " << metrics.port << ", Metrics.Address " << metrics.address
      << ", Ready.ConnectionString '" << metrics.ready_connection_string << "'";
  return out.str();
}

TEST(SettingsManualTest, DocumentsExactlyTheValuesTheServerReads) {
  platform::MemoryRegistryStore empty;
  RecordingStore recorder(empty);
  Snapshot(recorder);
  EXPECT_EQ(DocumentedSettings(SettingsPage()), recorder.names);
}

// The settings check knows the documented settings, and finds nothing wrong with their
// examples or with the sample file's value lines.
TEST(SettingsManualTest, TheCheckKnowsEverySettingAndPassesTheExamples) {
  const manual::Page page = SettingsPage();
  const std::vector<std::string_view> checked = CheckedSettingNames();
  EXPECT_EQ(DocumentedSettings(page), std::set<std::string>(checked.begin(), checked.end()));
  std::string examples = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n";
  std::string active;
  for (const manual::Section& section : page.sections) {
    if (!section.settings) continue;
    for (const manual::Block& block : section.blocks) {
      for (const manual::Item& item : block.items) {
        examples += "\"" + item.term + "\"=\"" + item.example + "\"\n";
      }
    }
  }
  // The examples name files of the TLS setup that this machine does not have.
  for (const SettingsProblem& problem : CheckSettings(platform::RegistryDocument(examples))) {
    EXPECT_THAT(problem.text, ::testing::EndsWith("cannot be read (No such file or directory)"))
        << problem.name << ": " << problem.text;
  }
  std::istringstream sample(manual::RenderSettingsSample(page, kSettingsKeyPath));
  for (std::string line; std::getline(sample, line);) {
    active += (line.rfind(";\"", 0) == 0 ? line.substr(1) : line) + "\n";
  }
  EXPECT_THAT(CheckSettings(platform::RegistryDocument(active)), ::testing::IsEmpty()) << active;
}

TEST(SettingsManualTest, TheSampleFileReadsAsNoSettingsAndItsValueLinesAsTheDefaults) {
  const std::string sample = manual::RenderSettingsSample(SettingsPage(), kSettingsKeyPath);
  platform::MemoryRegistryStore empty;
  const std::string defaults = Snapshot(empty);
  // As shipped, every value line is a comment.
  platform::MemoryRegistryStore shipped(sample);
  EXPECT_EQ(Snapshot(shipped), defaults);
  // With every value line made active, each value gives what its absence gives.
  std::string active;
  std::istringstream lines(sample);
  int values = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(";\"", 0) == 0) {
      line.erase(0, 1);
      ++values;
    }
    active += line + "\n";
  }
  EXPECT_EQ(values, static_cast<int>(DocumentedSettings(SettingsPage()).size()));
  platform::MemoryRegistryStore activated(active);
  EXPECT_EQ(Snapshot(activated), defaults) << active;
}

}  // namespace
}  // namespace tessaly
