#pragma once

#include <string>
#include <string_view>

namespace tessaly::sql {

// Appends `text` with "&", "<" and ">" replaced by "&amp;", "&lt;" and "&gt;"; every other
// byte unchanged. This is character data that any XML parser reads back as `text`.
void AppendEscapedText(std::string& out, std::string_view text);

// As AppendEscapedText, and the double quote by "&quot;" too: safe between double quotes of
// an attribute value.
void AppendEscapedAttribute(std::string& out, std::string_view text);

}  // namespace tessaly::sql
