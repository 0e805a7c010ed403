// rowlink: runs one SQL text on a tessaly server through the Rowlink component, created by
// its ProgID and called late-bound, and prints the answer: the document exactly as it came,
// or its rows as a table, CSV or JSON. A failure is told by the exit status and one line on
// stderr.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/automation/call_by_name.h"
#include "platform/automation/create_object.h"
#include "platform/eventlog/event_sink.h"
#include "tessaly_version.h"
#include "tools/rowlink/answer_reader.h"
#include "tools/rowlink/component_events.h"
#include "tools/rowlink/outcome.h"
#include "tools/rowlink/output_formats.h"
#include "tools/rowlink/progress_line.h"
#include "tools/rowlink/rowlink_options.h"

namespace {

using namespace tessaly::automation;
using namespace tessaly::tools;

constexpr std::string_view kProgId = "Rowlink.Rowlink";

// Releases the component's object at the end of main.
struct ObjectReference {
  IDispatch* object = nullptr;
  ~ObjectReference() {
    if (object != nullptr) object->Release();
  }
};

// The component reports at `debug_level` or the warning level, whichever is lower, so that
// rowlink sees the reason of a failed look-up (a warning) or connect (an error); what the
// user's level leaves out is not passed on to the event log.
std::int16_t ComponentDebugLevel(std::int16_t debug_level) {
  return std::min<std::int16_t>(debug_level, tessaly::platform::kLevelWarning);
}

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
  if (options.tls) {
    if (Failed(PutPropertyByName(object, "UseTLS", Variant::I2(1).value(), error))) return false;
    const std::pair<const char*, const std::string&> texts[] = {
        {"TLSCAFile", options.tls_ca_file},
        {"TLSCertificateFile", options.tls_certificate_file},
        {"TLSKeyFile", options.tls_key_file},
        {"TLSServerName", options.tls_server_name}};
    for (const auto& [name, text] : texts) {
      if (text.empty()) continue;
      if (Failed(PutPropertyByName(object, name, Variant::StringFromUtf8(text).value(), error))) {
        return false;
      }
    }
  }
  const Variant level = Variant::I2(ComponentDebugLevel(options.debug_level));
  return Succeeded(PutPropertyByName(object, "DebugLevel", level.value(), error));
}

// Writes `text` to standard output. On a terminal a text that does not end its last line
// (some failure documents do not) gets a line feed, so that the shell's prompt, or the
// reason on stderr, starts on a line of its own; a pipe or file gets the text unchanged.
void Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!text.empty() && text.back() != '\n' && isatty(STDOUT_FILENO) == 1) std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The rows of `answer` in a format other than XML.
std::string FormattedRows(const RowlinkOptions& options, const Answer& answer) {
  switch (options.format) {
    case OutputFormat::kTable:
      return FormatTable(answer.table);
    case OutputFormat::kCsv:
      return FormatCsv(answer.table);
    case OutputFormat::kJson:
      return FormatJson(answer.table, options.columns);
    case OutputFormat::kXml:
      break;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<RowlinkOptions> options =
      ParseRowlinkOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "rowlink: " << error << "\n" << kUsageHint << "\n";
    return kExitUsage;
  }
  if (options->help) {
    std::cout << UsageText();
    return kExitSuccess;
  }
  if (options->version) {
    std::cout << "rowlink " << tessaly::kTessalyVersion << "\n";
    return kExitSuccess;
  }
  if (options->sql == "-") {
    options->sql.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (IsBlankSql(options->sql)) {
      std::cerr << "rowlink: the SQL text on standard input is empty\n" << kUsageHint << "\n";
      return kExitUsage;
    }
  }

  ComponentEventCapture component_events;
  ObjectReference rowlink;
  // The error of a failed creation names the registry file that was searched.
  if (Failed(CreateObjectByProgID(kProgId, &rowlink.object, &error))) {
    std::cerr << "rowlink: " << error << "\n";
    return kExitUsage;
  }
  Variant result;
  const Variant sql_argument = Variant::StringFromUtf8(options->sql);
  bool called = SetProperties(rowlink.object, *options, &error);
  if (called) {
    const ProgressLine progress(static_cast<std::uint16_t>(options->port), STDERR_FILENO);
    called = Succeeded(CallMethodByName(rowlink.object, "ExecSQL", {&sql_argument.value(), 1},
                                        result.get(), &error));
  }
  if (!called) {
    component_events.Collect(options->debug_level);
    std::cerr << "rowlink: cannot call the component: " << error << "\n";
    return kExitExchangeFailure;
  }
  const std::vector<tessaly::platform::JsonEventLine> events =
      component_events.Collect(options->debug_level);
  // The answer's UTF-16 is not needed any more: its UTF-8 is written over it.
  const Utf8OverBstr answer_text(result.vt() == VT_BSTR ? result.Detach().bstrVal : nullptr);
  const std::string_view text = answer_text.view();

  // The XML output is the text itself: its rows are only checked, not read into a table.
  const Answer answer =
      ReadAnswer(text, options->format == OutputFormat::kXml ? AnswerReading::kKindOnly
                                                             : AnswerReading::kWithTable);
  if (answer.kind == AnswerKind::kRows) {
    if (options->format == OutputFormat::kXml) {
      Write(text);  // the text itself, not a copy
    } else {
      Write(FormattedRows(*options, answer));
    }
    return kExitSuccess;
  }
  // Standard output gets the document whatever the format, standard error the reason.
  Write(text);
  const ExchangeTarget target{options->host, static_cast<std::uint16_t>(options->port),
                              options->socket_timeout, text.size()};
  std::cerr << FailureLine(answer, target, events) << "\n";
  return ExitStatusOf(answer.kind);
}
