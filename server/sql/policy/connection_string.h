#pragma once

// ODBC connection strings as the connection policy reads them and writes them for the driver
// manager: `key=value` pairs separated by ";", a value set in braces where it holds ";" or a
// brace or blanks at its ends, with "}" written "}}" inside the braces.
//
// The grammar is narrower than what the driver manager and the drivers accept, so that every
// string it reads means one thing to all of them: a key is letters, digits, "_", "-", "." and
// blanks between them; no control character stands anywhere. What the policy judged is then
// handed on rebuilt from the pairs (BuildConnectionString), never as the client wrote it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::server::policy {

struct ConnectionPair {
  // The key without the blanks around it, in the letter case the text has.
  std::string key;
  // The value: without its braces and with "}}" read as "}" when it was braced, else the
  // text up to the next ";" without the blanks around it.
  std::string value;

  bool operator==(const ConnectionPair&) const = default;
};

// Why a text is not a connection string of the grammar, for the failure document: names the
// fault and never a value (values may hold passwords).
struct GrammarFault {
  std::string reason;
};

// The pairs of `text` in their order, or the fault: a control character, a part without "=",
// an empty key or one holding a character outside the key alphabet, a brace that is not
// closed, or text after a closing brace before the next ";". Empty parts (";;", " ;") are
// skipped. Keys are not checked for repetition here.
struct ParsedConnectionString {
  std::vector<ConnectionPair> pairs;
  std::optional<GrammarFault> fault;
};
ParsedConnectionString ParseConnectionString(std::string_view text);

// The connection string of `pairs`: "key=value;" each, in order, the value braced (with "}"
// doubled) when it holds ";", "{" or "}" or begins or ends with a blank.
// ParseConnectionString reads the result back as the same pairs, for pairs whose keys and
// values it could have read.
std::string BuildConnectionString(const std::vector<ConnectionPair>& pairs);

// The keys a reader finds that splits `text` at every ";" and ignores braces, as some drivers
// do when they look up their own keys: "PWD={a;Tracefile=x}" shows them the key "Tracefile".
// Parts without "=" are skipped; keys lose the blanks around them.
std::vector<std::string> KeysSplitAtEverySemicolon(std::string_view text);

// Keys are compared without regard to letter case (ASCII).
bool SameKey(std::string_view a, std::string_view b);

// `text` without the blanks (spaces) at its ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace tessaly::server::policy
