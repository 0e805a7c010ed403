/*
 * Carries out the command in three stages: read the arguments, load the library, call the one
 * entry point chosen by -u. Each stage returns at its first failure, so nothing is loaded on a
 * usage error. The registry is never touched here; that work is left to the library's own entry
 * point, whose result decides the exit code.
 */
#include "tools/regsvr/regsvr.h"

#include <dlfcn.h>

#include <string>

#include "manual/regsvr_help.h"
#include "platform/automation/class_factory.h"
#include "platform/automation/hresult_text.h"
#include "tessaly_version.h"

namespace tessaly::tools {
namespace {

using automation::HRESULT;

constexpr std::string_view kUsage = manual::kRegsvrHelp;

int UsageError(std::ostream& err, std::string_view problem) {
  err << "regsvr: " << problem << "\n" << kUsage;
  return kRegsvrUsage;
}

}  // namespace

int RunRegsvr(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  bool unregister = false;
  bool options_done = false;
  std::string_view library;
  // Arguments act in order: --version before a library prints the version and loads nothing, but
  // -x before --help is a usage error. -u is only noted, so it may also follow LIBRARY. After "--"
  // even "-u" is a file name, and a lone "-" is one anywhere.
  for (const std::string_view arg : args) {
    if (!options_done && (arg == "-h" || arg == "--help")) {
      out << kUsage;
      return kRegsvrOk;
    }
    if (!options_done && arg == "--version") {
      out << "regsvr " << kTessalyVersion << "\n";
      return kRegsvrOk;
    }
    if (!options_done && arg == "-u") {
      unregister = true;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return UsageError(err, "unknown option " + std::string(arg));
    } else if (!library.empty()) {
      return UsageError(err, "only one LIBRARY may be given");
    } else {
      library = arg;
    }
  }
  if (library.empty()) return UsageError(err, "no LIBRARY given");

  // A bare file name means the file in the current folder, as for any command's argument,
  // not a search of the library path.
  std::string path(library);
  if (path.find('/') == std::string::npos) path = "./" + path;
  const char* entry_name =
      unregister ? automation::kDllUnregisterServerName : automation::kDllRegisterServerName;

  // The library stays loaded until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // With RTLD_NOW a missing function shows up here, not halfway through a registration.
  if (handle == nullptr) {
    // dlerror clears the message it returns, so it is called once and the result kept.
    const char* why = dlerror();
    err << "regsvr: cannot load " << library << ": " << (why != nullptr ? why : "unknown error")
        << "\n";
    return kRegsvrFailed;
  }
  const auto entry =
      reinterpret_cast<automation::DllRegisterServerFunction>(dlsym(handle, entry_name));
  if (entry == nullptr) {
    err << "regsvr: " << library << " has no " << entry_name
        << " entry point: it is not a component library\n";
    return kRegsvrFailed;
  }
  const HRESULT hr = entry();
  if (automation::Failed(hr)) {
    err << "regsvr: " << entry_name << " in " << library
        << " failed: " << automation::HresultMessage(hr) << " (" << automation::HresultCodeText(hr)
        << ")\n";
    return kRegsvrFailed;
  }
  out << entry_name << " in " << library << " succeeded.\n";
  return kRegsvrOk;
}

}  // namespace tessaly::tools
