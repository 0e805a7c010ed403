// The settings reload the listener makes at every accepted connection, on a registry file of
// typical size that does not change: ReloadSettings (one snapshot: one look at the file, and
// nothing loaded again while it is the snapshot the last reload read) beside the baseline it
// is measured against, LoadSettings reading each value from the file store on its own (a look
// at the file per value). The ratio of the two is what the snapshot saves. The file is written
// a few seconds before the measurement, so that its times have settled as a file's times that
// an administrator edited long ago have (a file written just before is read again at every
// look, see file_registry_store.cc).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/registry/registry_store.h"
#include "server/settings/settings.h"
#include "tests/support/temp_dir.h"

namespace {

const std::filesystem::path& RegistryFile() {
  static const tessaly::testing::TempDir dir;
  static const std::filesystem::path file = [] {
    std::filesystem::path path = dir.path() / "registry.reg";
    tessaly::testing::WriteFile(
        path,
        "REGEDIT4\n\n"
        "[HKEY_CLASSES_ROOT\\AppID\\Tessaly.EXE]\n"
        "\"AppID\"=\"{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n"
        "\"DebugLevel\"=\"1\"\n\"SQLTimeout\"=\"20\"\n\"IP.Allow\"=\"127.0.0.1;10.0.0.0/8\"\n"
        "\"MaxThreadCount\"=\"64\"\n\"PoolIdleSeconds\"=\"30\"\n");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return path;
  }();
  return file;
}

// LoadSettings reads every value from the store into a record kept from run to run;
// ReloadSettings, the reload at every accepted connection, takes one snapshot of the store
// and publishes the version made from it.
template <typename Record,
          tessaly::SettingsLoad (*Load)(const tessaly::platform::RegistryStore&, Record&)>
void BM_Reload(benchmark::State& state) {
  const std::unique_ptr<tessaly::platform::RegistryStore> store =
      tessaly::platform::OpenRegistryStore(RegistryFile());
  Record settings;
  for (auto _ : state) {
    if (Load(*store, settings) != tessaly::SettingsLoad::kRead) {
      state.SkipWithError("the settings were not read");
    }
  }
}

BENCHMARK_TEMPLATE(BM_Reload, tessaly::Settings, tessaly::LoadSettings)
    ->Name("LoadSettingsValueByValue");
BENCHMARK_TEMPLATE(BM_Reload, tessaly::PublishedSettings, tessaly::ReloadSettings)
    ->Name("ReloadSettingsFromOneSnapshot");

}  // namespace

BENCHMARK_MAIN();
