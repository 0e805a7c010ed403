/*
 * Turns the kind of an answer into the exit status and, for a failure, into the text for stderr.
 * The two public functions switch over the same kinds independently, so a new kind needs a place
 * in both. Only look-up and connect failures consult the component's events, through SystemReason;
 * the other texts are built from the answer and the target alone.
 */
#include "tools/rowlink/outcome.h"

#include <cctype>
#include <string_view>

namespace tessaly::tools {
namespace {

// The reason in the component's socket error report for `operation`
// ("connect to server: Connection refused (10061)"): "connection refused".
std::string SystemReason(const std::vector<platform::JsonEventLine>& events,
                         std::string_view operation) {
  const std::string head = std::string(operation) + ": ";
  // Searches from the back, so the last matching entry wins when an operation was reported more
  // than once.
  for (auto entry = events.rbegin(); entry != events.rend(); ++entry) {
    std::string_view text = entry->text;
    if (text.substr(0, head.size()) != head) continue;
    text.remove_prefix(head.size());
    // The last " (" is taken, so parentheses earlier in the reason stay; without any, the whole
    // rest of the text is the reason.
    if (const std::size_t code = text.rfind(" ("); code != std::string_view::npos) {
      // Code 0: the step failed without a system error (255.255.255.255 is no host).
      if (text.substr(code) == " (0)") return "";
      text = text.substr(0, code);
    }
    std::string reason(text);
    // Lowers the first letter only before a small one: "Connection refused" becomes "connection
    // refused", while a word that starts with two capitals keeps its form.
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        std::islower(static_cast<unsigned char>(reason[1]))) {
      reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    // The colon belongs to the result, so callers append it unconditionally and their sentence
    // stays complete when the result is empty.
    return ": " + reason;
  }
  return "";
}

}  // namespace

int ExitStatusOf(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::kRows:
      return kExitSuccess;
    case AnswerKind::kDatabaseFailure:
    case AnswerKind::kServerFailure:
      return kExitDatabaseFailure;
    // These kinds share the status after the switch; with no default label, compilers can warn
    // about an enumerator that is not listed.
    case AnswerKind::kLookupFailed:
    case AnswerKind::kConnectFailed:
    case AnswerKind::kTlsFailed:
    case AnswerKind::kNothingSent:
    case AnswerKind::kTimedOut:
    case AnswerKind::kNoAnswer:
    case AnswerKind::kCutOff:
      break;
  }
  return kExitExchangeFailure;
}

std::string FailureLine(const Answer& answer, const ExchangeTarget& target,
                        const std::vector<platform::JsonEventLine>& component_events) {
  const std::string where = target.host + ":" + std::to_string(target.port);
  std::string line = "rowlink: ";
  switch (answer.kind) {
    case AnswerKind::kRows:
      return "";
    case AnswerKind::kDatabaseFailure:
      return line + "the database refused the request: " +
             (answer.error.empty() ? "it gave no reason" : answer.error);
    case AnswerKind::kServerFailure:
      return line + "the server reported a failure: " + answer.error;
    case AnswerKind::kLookupFailed:
      // Names the host without the port, which plays no part in a look-up.
      return line + "cannot look up " + target.host +
             SystemReason(component_events, "lookup address");
    case AnswerKind::kConnectFailed:
      return line + "cannot connect to " + where +
             SystemReason(component_events, "connect to server");
    case AnswerKind::kTlsFailed:
      return line + "TLS with " + where + " failed: " + answer.error;
    case AnswerKind::kNothingSent:
      return line + "cannot send the request to " + where;
    case AnswerKind::kTimedOut:
      return line + "no answer from " + where + " within " + std::to_string(target.socket_timeout) +
             " seconds (see -t)";
    case AnswerKind::kNoAnswer:
      return line + where +
             " closed the connection without answering: its address filter or connection "
             "limit turned the connection away, or it could not use the request (the "
             "server's event log says which)";
    case AnswerKind::kCutOff:
      return line + "the answer from " + where + " ended after " +
             std::to_string(target.answer_bytes) + " bytes, before it was complete";
  }
  return line;
}

}  // namespace tessaly::tools
