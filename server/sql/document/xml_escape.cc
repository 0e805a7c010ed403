#include "server/sql/document/xml_escape.h"

namespace tessaly::sql {
namespace {

// Replaces the bytes for which `Entity` gives a text, copying runs of other bytes whole.
template <typename Entity>
void AppendEscaped(std::string& out, std::string_view text, Entity entity) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement = entity(text[i]);
    if (replacement.empty()) continue;
    out.append(text.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string_view TextEntity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

std::string_view AttributeEntity(char c) { return c == '"' ? "&quot;" : TextEntity(c); }

}  // namespace

void AppendEscapedText(std::string& out, std::string_view text) {
  AppendEscaped(out, text, TextEntity);
}

void AppendEscapedAttribute(std::string& out, std::string_view text) {
  AppendEscaped(out, text, AttributeEntity);
}

}  // namespace tessaly::sql
