// rowlink: runs one SQL text on a tessaly server through the Rowlink component, created by
// its ProgID and called late-bound, and prints the answer exactly as it came.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/automation/call_by_name.h"
#include "platform/automation/create_object.h"
#include "tessaly_version.h"
#include "tools/rowlink/rowlink_options.h"

namespace {

using namespace tessaly::automation;
using tessaly::tools::RowlinkOptions;

constexpr std::string_view kProgId = "Rowlink.Rowlink";

// Releases the component's object at the end of main.
struct ObjectReference {
  IDispatch* object = nullptr;
  ~ObjectReference() {
    if (object != nullptr) object->Release();
  }
};

bool SetProperties(IDispatch* object, const RowlinkOptions& options, std::string* error) {
  const Variant host = Variant::StringFromUtf8(options.host);
  if (Failed(PutPropertyByName(object, "HostName", host.value(), error))) return false;
  if (Failed(PutPropertyByName(object, "Port", Variant::I2(options.port).value(), error))) {
    return false;
  }
  if (options.connection_string) {
    const Variant text = Variant::StringFromUtf8(*options.connection_string);
    if (Failed(PutPropertyByName(object, "ConnectionString", text.value(), error))) return false;
  }
  if (Failed(PutPropertyByName(object, "SocketTimeout", Variant::I2(options.socket_timeout).value(),
                               error))) {
    return false;
  }
  return Succeeded(
      PutPropertyByName(object, "DebugLevel", Variant::I2(options.debug_level).value(), error));
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<RowlinkOptions> options =
      tessaly::tools::ParseRowlinkOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "rowlink: " << error << "\n\n" << tessaly::tools::UsageText();
    return 2;
  }
  if (options->help) {
    std::cout << tessaly::tools::UsageText();
    return 0;
  }
  if (options->version) {
    std::cout << "rowlink " << tessaly::kTessalyVersion << "\n";
    return 0;
  }
  std::string sql = options->sql;
  if (sql == "-") {
    sql.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }

  ObjectReference rowlink;
  // The error of a failed creation names the registry file that was searched.
  if (Failed(CreateObjectByProgID(kProgId, &rowlink.object, &error))) {
    std::cerr << "rowlink: " << error << "\n";
    return 2;
  }
  if (!SetProperties(rowlink.object, *options, &error)) {
    std::cerr << "rowlink: " << error << "\n";
    return 1;
  }
  const Variant sql_argument = Variant::StringFromUtf8(sql);
  Variant result;
  if (Failed(CallMethodByName(rowlink.object, "ExecSQL", {&sql_argument.value(), 1}, result.get(),
                              &error))) {
    std::cerr << "rowlink: " << error << "\n";
    return 1;
  }
  const std::string text = result.vt() == VT_BSTR ? Utf8FromBstr(result.value().bstrVal) : "";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return tessaly::tools::ExitCodeForResult(text);
}
