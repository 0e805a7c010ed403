#pragma once

// ODBC connection strings as the driver manager reads them: `key=value` pairs separated by
// ";". A value may be set in braces, which lets it hold ";" and, written as "}}", a "}".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::platform {

struct ConnectionAttribute {
  // The keyword without the blanks around it, in the letter case the text has.
  std::string key;
  // The value: without its braces and with "}}" read as "}" when it was braced, else the
  // text up to the next ";" without the blanks around it.
  std::string value;
};

// The pairs of `text` in their order; nullopt when the text does not follow the grammar: a
// part without "=", an empty key, a key holding a brace, a brace that is not closed, or text
// after a closing brace before the next ";". Empty parts (";;") are skipped.
std::optional<std::vector<ConnectionAttribute>> ParseConnectionString(std::string_view text);

// The pairs a reader finds that splits `text` at every ";" and ignores braces, as some
// drivers do when they look up their own keys: a braced value "{a;Tracefile=x}" shows them
// the key "Tracefile". Parts without "=" are skipped; keys and values lose their blanks.
std::vector<ConnectionAttribute> SplitAtEverySemicolon(std::string_view text);

// Keywords are compared without regard to letter case (ASCII).
bool SameKeyword(std::string_view a, std::string_view b);

// `text` without the blanks (space, tab) at its ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace tessaly::platform
