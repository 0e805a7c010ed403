#pragma once

// Checks a document with real XML parsers (python3's xml.etree and xml.dom.minidom with
// namespaces, both on expat), so that a test sees what any XML reader of a result document
// would see, not what the server's own lenient parser accepts.

#include <string>

namespace tessaly::testing {

// True when python3 is installed.
bool XmlParserAvailable();

// Empty when `document` is well-formed XML, namespaces included; otherwise the first
// refusing parser's name and message.
std::string XmlParseError(const std::string& document);

}  // namespace tessaly::testing
