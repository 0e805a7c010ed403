/*
 * Writes and reads the JSON of the event log. On the way out, text is escaped and its UTF-8
 * checked sequence by sequence. On the way in, a line is parsed by a small reader made for flat
 * objects: it walks one index through the members and leaves string literals to the string reader,
 * which moves that index only on success. Escapes given as code points are turned into bytes by
 * the same UTF-8 encoder that replaces invalid ones. The functions share no state.
 */
#include "platform/eventlog/json_text.h"

#include <cstdint>

namespace tessaly::platform {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it does not
// start with one (a stray continuation byte, a truncated or overlong sequence, a surrogate).
std::size_t Utf8SequenceLength(std::string_view text) {
  // Reads text[0] at once, so `text` must not be empty.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  // The second byte usually spans 80 to BF, but four lead bytes narrow it: E0 and F0 to refuse
  // overlong forms, ED to refuse surrogates, F4 to refuse code points above U+10FFFF. ED A0 80,
  // which would be U+D800, fails because A0 is above 9F.
  unsigned char second_min = 0x80, second_max = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5 upwards cannot
    // lead a sequence.
    return 0;
  }
  // Must come before the later bytes are read, as a sequence may be cut off by the end of the
  // text.
  if (text.size() < length) return 0;
  if (byte(1) < second_min || byte(1) > second_max) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    std::size_t consumed = 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00").push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else if (c < 0x80) {
          out.push_back(static_cast<char>(c));
        } else if (const std::size_t length = Utf8SequenceLength(text); length > 0) {
          out.append(text.substr(0, length));
          consumed = length;
        } else {
          // Only one byte is consumed, so reading resumes at the very next one. A cut-off E2 82 at
          // the end therefore gives two replacement characters.
          out.append("\xEF\xBF\xBD");  // U+FFFD
        }
    }
    text.remove_prefix(consumed);
  }
  out.push_back('"');
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  // Replaced up front, so the branches below see only encodable code points. U+20AC, for example,
  // takes the three-byte branch and becomes E2 82 AC.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

namespace {

// Reads exactly four hex digits of either case from `at`. After a bad digit *code holds a partial
// value, so it may be used only when this returns true.
bool ReadHex4(std::string_view text, std::size_t at, std::uint32_t* code) {
  if (at + 4 > text.size()) return false;
  *code = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    *code = *code * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadJsonString(std::string_view text, std::size_t* position) {
  std::size_t i = *position;
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  std::string out;
  // *position is written only at the closing quote; each failure return, including running out of
  // text, leaves it as it was.
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      *position = i + 1;
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '"':
      case '\\':
      case '/':
        out.push_back(text[i]);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::uint32_t code = 0;
        if (!ReadHex4(text, i + 1, &code)) return std::nullopt;
        // Leaves i on the last hex digit; the loop's own increment steps past it.
        i += 4;
        std::uint32_t low = 0;
        if (code >= 0xD800 && code <= 0xDBFF && text.substr(i + 1, 2) == "\\u" &&
            ReadHex4(text, i + 3, &low) && low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUtf8(out, code);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<JsonEventLine> ReadJsonEventLine(std::string_view line) {
  // The members as the sink writes them: "time", "source", "type", "text", all strings, then
  // the entry's fields, strings or whole numbers, which are passed over.
  JsonEventLine entry;
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  skip_blanks();
  if (i >= line.size() || line[i++] != '{') return std::nullopt;
  bool have_type = false, have_text = false;
  // Each pass reads one member. A name is required at the start, so an empty object and a comma
  // before the closing brace are both refused.
  for (;;) {
    skip_blanks();
    std::optional<std::string> name = ReadJsonString(line, &i);
    skip_blanks();
    if (!name || i >= line.size() || line[i++] != ':') return std::nullopt;
    skip_blanks();
    const std::size_t value_start = i;
    std::optional<std::string> value = ReadJsonString(line, &i);
    if (!value) {
      i = value_start;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      // No digit means neither a string nor a whole number, such as true or a nested object. For
      // 1.5 the digits end at the point, which the separator check below then refuses.
      if (i == value_start || *name == "source" || *name == "type" || *name == "text") {
        return std::nullopt;
      }
      // The number itself is dropped; an empty string stands in so that the code below can
      // dereference `value`.
      value.emplace();
    }
    // A repeated member overwrites the earlier one.
    if (*name == "source") entry.source = std::move(*value);
    if (*name == "text") entry.text = std::move(*value), have_text = true;
    if (*name == "type") {
      have_type = true;
      if (*value == EventTypeName(EventType::kWarning)) {
        entry.type = EventType::kWarning;
      } else if (*value == EventTypeName(EventType::kError)) {
        entry.type = EventType::kError;
      } else {
        // An unknown type name is read as information rather than refusing the line.
        entry.type = EventType::kInformation;
      }
    }
    skip_blanks();
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    if (i < line.size() && line[i] == '}') break;
    return std::nullopt;
  }
  if (!have_type || !have_text) return std::nullopt;
  return entry;
}

}  // namespace tessaly::platform
