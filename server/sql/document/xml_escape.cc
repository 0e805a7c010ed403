#include "server/sql/document/xml_escape.h"

#include <array>

namespace tessaly::sql {
namespace {

// Which bytes take an entity: a table, so that the scan over the bytes that stay as they are
// (nearly all of them) is one lookup per byte.
constexpr std::array<bool, 256> EscapedBytes(bool quote) {
  std::array<bool, 256> escaped{};
  escaped['&'] = escaped['<'] = escaped['>'] = true;
  escaped['"'] = quote;
  return escaped;
}

std::string_view Entity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return "&quot;";
  }
}

// Replaces the bytes that `escaped` marks, copying runs of other bytes whole.
void AppendEscaped(std::string& out, std::string_view text, const std::array<bool, 256>& escaped) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!escaped[static_cast<unsigned char>(text[i])]) continue;
    out.append(text.data() + run, i - run);
    out.append(Entity(text[i]));
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

constexpr std::array<bool, 256> kTextEscaped = EscapedBytes(false);
constexpr std::array<bool, 256> kAttributeEscaped = EscapedBytes(true);

}  // namespace

void AppendEscapedText(std::string& out, std::string_view text) {
  AppendEscaped(out, text, kTextEscaped);
}

void AppendEscapedAttribute(std::string& out, std::string_view text) {
  AppendEscaped(out, text, kAttributeEscaped);
}

}  // namespace tessaly::sql
