#pragma once

// Checks a document with a real XML parser (python3's xml.etree, on expat), so that a test
// sees what any XML reader of a result document would see, not what the server's own lenient
// parser accepts.

#include <string>

namespace tessaly::testing {

// True when python3 is installed.
bool XmlParserAvailable();

// Empty when `document` is well-formed XML; otherwise the parser's message.
std::string XmlParseError(const std::string& document);

}  // namespace tessaly::testing
