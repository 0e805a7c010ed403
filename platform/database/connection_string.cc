/*
 * Reads connection strings in two ways. ParseConnectionString walks the text once by the brace
 * grammar and gives up at the first violation, while SplitAtEverySemicolon cuts blindly and does
 * not fail. Both trim with TrimBlanks and keep the order and duplicates of the pairs; SameKeyword
 * is there for callers to look keys up.
 */
#include "platform/database/connection_string.h"

#include <algorithm>
#include <cstddef>

namespace tessaly::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Written out rather than using tolower, so the result does not depend on the locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameKeyword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::optional<std::vector<ConnectionAttribute>> ParseConnectionString(std::string_view text) {
  std::vector<ConnectionAttribute> attributes;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ';' || IsBlank(text[at])) {
      ++at;
      continue;
    }
    const std::size_t equals = text.find('=', at);
    const std::size_t semicolon = text.find(';', at);
    // npos is the largest value, so a missing semicolon passes the comparison. In "a=b;c" the part
    // "c" has no "=" and is refused.
    if (equals == std::string_view::npos || semicolon < equals) return std::nullopt;
    const std::string_view key = TrimBlanks(text.substr(at, equals - at));
    if (key.empty() || key.find_first_of("{}") != std::string_view::npos) return std::nullopt;
    at = equals + 1;
    while (at < text.size() && IsBlank(text[at])) ++at;

    std::string value;
    // Copies until a single "}": "{a;b}}c}" gives "a;b}c", the pair of braces adding one and the
    // last one closing the value.
    if (at < text.size() && text[at] == '{') {
      bool closed = false;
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
      if (!closed) return std::nullopt;
      while (at < text.size() && IsBlank(text[at])) ++at;
      if (at < text.size() && text[at] != ';') return std::nullopt;
    } else {
      // With no further semicolon, find gives npos and min turns it into the end of the text.
      const std::size_t end = std::min(text.find(';', at), text.size());
      value = TrimBlanks(text.substr(at, end - at));
      at = end;
    }
    attributes.push_back({std::string(key), std::move(value)});
  }
  return attributes;
}

std::vector<ConnectionAttribute> SplitAtEverySemicolon(std::string_view text) {
  std::vector<ConnectionAttribute> attributes;
  std::size_t at = 0;
  // The step past a semicolon, or past the end, is end + 1, so the loop stops once at exceeds the
  // size. An empty last part has no "=" and adds nothing.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(';', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    const std::size_t equals = part.find('=');
    if (equals != std::string_view::npos) {
      attributes.push_back({std::string(TrimBlanks(part.substr(0, equals))),
                            std::string(TrimBlanks(part.substr(equals + 1)))});
    }
    at = end + 1;
  }
  return attributes;
}

}  // namespace tessaly::platform
