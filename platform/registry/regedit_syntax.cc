/*
 * Parses and formats single lines of registry text: a key line becomes a hive and a path, a value
 * line a name and raw bytes. A value line goes through SplitValueLine, which parts the name from
 * the data, and then ParseData, which turns a quoted string, dword or hex list into bytes. The
 * Consume helpers take a view by reference and shorten it, so each step goes on where the last one
 * stopped. No state is kept between calls; the caller joins continuation lines before parsing a
 * value.
 */
#include "platform/registry/regedit_syntax.h"

#include <array>
#include <cstdint>

namespace tessaly::platform {

namespace {

constexpr std::array<Hive, 2> kHives = {Hive::HKEY_LOCAL_MACHINE, Hive::HKEY_CLASSES_ROOT};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A carriage return comes off the end only, so that a line of a CRLF file parses like any other;
// one at the front stays.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

// On a mismatch `text` stays as it was, so ParseData can try "dword:" and then "hex" on the same
// view.
bool ConsumePrefixFolded(std::string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size() || !EqualsFolded(text.substr(0, prefix.size()), prefix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to `max_digits` hex digits that make up all of `text`.
std::optional<std::uint32_t> ParseHexNumber(std::string_view text, std::size_t max_digits) {
  // Callers pass 2 or 8 as the limit; 8 digits fill the 32 bits exactly, so the shift below loses
  // nothing.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Reads a quoted string at the start of `text` and removes it from `text`.
std::optional<std::string> ConsumeQuoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string result;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return result;
    }
    // Taking the escaped character here keeps an escaped quote from ending the string.
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      c = text[++i];
    }
    result.push_back(c);
  }
  return std::nullopt;  // no closing quote
}

std::string Quote(std::string_view text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') result.push_back('\\');
    result.push_back(c);
  }
  result.push_back('"');
  return result;
}

// "aa,bb,cc" (blanks around each byte allowed, one final comma tolerated) as bytes.
std::optional<std::string> ParseHexBytes(std::string_view list) {
  std::string bytes;
  list = TrimBlanks(list);
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view token = TrimBlanks(list.substr(0, comma));
    std::optional<std::uint32_t> byte = ParseHexNumber(token, 2);
    // An empty token fails here, so "41,,42" is refused, while "41," leaves an empty list and ends
    // the loop with one byte.
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
    if (comma == std::string_view::npos) break;
    list = TrimBlanks(list.substr(comma + 1));
  }
  return bytes;
}

std::optional<std::string> ParseData(std::string_view data) {
  if (!data.empty() && data.front() == '"') {
    std::optional<std::string> text = ConsumeQuoted(data);
    if (!text || !TrimBlanks(data).empty()) return std::nullopt;
    // The zero counts towards the size that ReadText compares with its buffer: "10" is stored as 3
    // bytes.
    text->push_back('\0');
    return text;
  }
  if (ConsumePrefixFolded(data, "dword:")) {
    std::optional<std::uint32_t> number = ParseHexNumber(TrimBlanks(data), 8);
    if (!number) return std::nullopt;
    std::string bytes(4, '\0');
    // Lowest byte first: 0000000a becomes the bytes 0a 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(*number >> (8 * i) & 0xff);
    return bytes;
  }
  if (ConsumePrefixFolded(data, "hex")) {
    if (ConsumePrefixFolded(data, "(")) {
      std::size_t close = data.find(')');
      // The number in parentheses must be valid hex, but its value is not used: hex(2):41 and
      // hex:41 give the same byte.
      if (close == std::string_view::npos || !ParseHexNumber(data.substr(0, close), 8)) {
        return std::nullopt;
      }
      data.remove_prefix(close + 1);
    }
    if (!ConsumePrefixFolded(data, ":")) return std::nullopt;
    return ParseHexBytes(data);
  }
  return std::nullopt;
}

// Splits `"name"=DATA` or `@=DATA` into the name and the unparsed data.
bool SplitValueLine(std::string_view line, std::string* name, std::string_view* data) {
  line = TrimBlanks(line);
  if (!line.empty() && line.front() == '@') {
    name->clear();
    line.remove_prefix(1);
  } else {
    std::optional<std::string> quoted = ConsumeQuoted(line);
    if (!quoted) return false;
    *name = std::move(*quoted);
  }
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '=') return false;
  *data = TrimBlanks(line.substr(1));
  return true;
}

}  // namespace

// The length and the place of each byte stay the same, which lets RegistryDocument cut a folded
// and an unfolded path at the same offset.
std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool IsStorableText(std::string_view text) {
  // The length 3 is given because a view made from the bare literal would end before the zero byte
  // and not search for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsStorableKeyPath(std::string_view key_path) {
  if (key_path.empty() || !IsStorableText(key_path)) return false;
  return key_path.front() != '\\' && key_path.back() != '\\' &&
         key_path.find("\\\\") == std::string_view::npos;
}

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  std::string_view inner = line.substr(1, line.size() - 2);
  std::size_t separator = inner.find('\\');
  std::string_view hive_name = inner.substr(0, separator);
  for (Hive hive : kHives) {
    if (!EqualsFolded(hive_name, HiveName(hive))) continue;
    // "[HKEY_LOCAL_MACHINE]" stands for the hive itself; with a backslash after the name the path
    // is present but empty and is refused below.
    if (separator == std::string_view::npos) return KeyLine{hive, ""};
    std::string_view path = inner.substr(separator + 1);
    if (!IsStorableKeyPath(path)) return std::nullopt;
    return KeyLine{hive, std::string(path)};
  }
  return std::nullopt;
}

std::optional<ValueLine> ParseValueLine(std::string_view line) {
  ValueLine value;
  std::string_view data;
  if (!SplitValueLine(line, &value.name, &data)) return std::nullopt;
  std::optional<std::string> bytes = ParseData(data);
  if (!bytes) return std::nullopt;
  value.data = std::move(*bytes);
  return value;
}

bool ContinuesOnNextLine(std::string_view line, bool first) {
  line = TrimBlanks(line);
  if (line.empty() || line.back() != '\\') return false;
  if (!first) return true;
  std::string name;
  std::string_view data;
  // An unterminated string can end in a backslash too, so a first line counts only when its data
  // starts with hex.
  return SplitValueLine(line, &name, &data) && ConsumePrefixFolded(data, "hex");
}

bool IsContinuationPiece(std::string_view line) {
  line = TrimBlanks(line);
  return !line.empty() && HexDigit(line.front()) >= 0;
}

std::string FormatKeyLine(Hive hive, std::string_view key_path) {
  std::string line = "[";
  line += HiveName(hive);
  line += '\\';
  line += key_path;
  line += ']';
  return line;
}

std::string FormatStringValueLine(std::string_view name, std::string_view text) {
  return (name.empty() ? std::string("@") : Quote(name)) + "=" + Quote(text);
}

}  // namespace tessaly::platform
