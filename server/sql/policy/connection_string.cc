/*
 * Turns ODBC connection strings into ordered key and value pairs, writes pairs back as text, and
 * lists the keys a reader that ignores braces would find. The parser scans the whole text for
 * control characters first, then walks it with one index and stops at the first fault, returning
 * no pairs with it. The writer braces the values that the parser would otherwise read differently,
 * so the quoting rules of the two must change together.
 */
#include "server/sql/policy/connection_string.h"

#include <algorithm>
#include <cstddef>

namespace tessaly::server::policy {
namespace {

bool IsBlank(char c) { return c == ' '; }

bool IsControl(char c) {
  // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative,
  // compare below 0x20 and count as a control character.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool IsKeyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ' ';
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

ParsedConnectionString Fault(std::string reason) {
  return {.pairs = {}, .fault = GrammarFault{std::move(reason)}};
}

bool NeedsBraces(std::string_view value) {
  // Written bare, a ";" would end the value early, a leading "{" would open a braced value, and
  // blanks at the ends would be trimmed on reading.
  return value.find_first_of(";{}") != std::string_view::npos ||
         (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameKey(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

ParsedConnectionString ParseConnectionString(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (IsControl(text[at])) {
      return Fault("holds the control character " +
                   std::to_string(static_cast<unsigned char>(text[at])) + " at position " +
                   std::to_string(at + 1));
    }
  }
  ParsedConnectionString parsed;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ';' || IsBlank(text[at])) {
      ++at;
      continue;
    }
    const std::size_t equals = text.find('=', at);
    const std::size_t semicolon = text.find(';', at);
    // npos is the largest size_t, so a last part with no ";" after it passes the comparison. In
    // "a;b=c" the ";" at index 1 comes before the "=" at index 3, so "a" is refused instead of
    // "a;b" becoming a key.
    if (equals == std::string_view::npos || semicolon < equals) {
      return Fault("has a part without \"=\" at position " + std::to_string(at + 1));
    }
    const std::string_view key = TrimBlanks(text.substr(at, equals - at));
    if (key.empty()) return Fault("has an empty key at position " + std::to_string(at + 1));
    if (!std::ranges::all_of(key, IsKeyCharacter)) {
      return Fault("has a key at position " + std::to_string(at + 1) +
                   " with a character other than letters, digits, \"_\", \"-\", \".\" and "
                   "inner blanks");
    }
    at = equals + 1;
    while (at < text.size() && IsBlank(text[at])) ++at;

    std::string value;
    if (at < text.size() && text[at] == '{') {
      const std::size_t open = at;
      bool closed = false;
      // For "{a;b}}c}" the ";" is kept as text, "}}" adds one "}" and moves past both, and the
      // final "}" has no partner, so it closes the value "a;b}c".
      for (++at; at < text.size(); ++at) {
        if (text[at] != '}') {
          value.push_back(text[at]);
        } else if (at + 1 < text.size() && text[at + 1] == '}') {
          value.push_back('}');
          ++at;
        } else {
          closed = true;
          ++at;
          break;
        }
      }
      if (!closed) {
        return Fault("has a brace at position " + std::to_string(open + 1) + " not closed");
      }
      while (at < text.size() && IsBlank(text[at])) ++at;
      if (at < text.size() && text[at] != ';') {
        return Fault("has text after the closing brace at position " + std::to_string(at));
      }
    } else {
      // With no further ";" find returns npos, which min brings down to the end of the text.
      const std::size_t end = std::min(text.find(';', at), text.size());
      value = TrimBlanks(text.substr(at, end - at));
      at = end;
    }
    parsed.pairs.push_back({std::string(key), std::move(value)});
  }
  return parsed;
}

std::string BuildConnectionString(const std::vector<ConnectionPair>& pairs) {
  std::string text;
  for (const ConnectionPair& pair : pairs) {
    text.append(pair.key).push_back('=');
    if (NeedsBraces(pair.value)) {
      text.push_back('{');
      for (char c : pair.value) {
        text.push_back(c);
        if (c == '}') text.push_back('}');
      }
      text.push_back('}');
    } else {
      text.append(pair.value);
    }
    text.push_back(';');
  }
  return text;
}

std::vector<std::string> KeysSplitAtEverySemicolon(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  // A part ending at the end of the text sets the index to size + 1, which ends the loop. Empty
  // text still gets one pass, over an empty part that yields no key.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(';', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    const std::size_t equals = part.find('=');
    if (equals != std::string_view::npos) {
      keys.emplace_back(TrimBlanks(part.substr(0, equals)));
    }
    at = end + 1;
  }
  return keys;
}

}  // namespace tessaly::server::policy
