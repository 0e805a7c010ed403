#include "tests/support/xml_check.h"

#include "tests/support/database_tool.h"

namespace tessaly::testing {
namespace {

// Both of the standard library's readers, each on expat: the element tree, and the DOM, which
// reads namespaces (so an attribute that declares one, or a prefix never declared, shows).
constexpr const char* kParse =
    "import sys, xml.etree.ElementTree as tree, xml.dom.minidom as dom\n"
    "document = sys.stdin.buffer.read()\n"
    "for name, parse in (('xml.etree', tree.fromstring), ('xml.dom.minidom', dom.parseString)):\n"
    "    try:\n"
    "        parse(document)\n"
    "    except Exception as error:\n"
    "        print(name + ': ' + str(error))\n"
    "        sys.exit(1)\n";

}  // namespace

bool XmlParserAvailable() { return RunTool({"python3", "-c", "import xml.etree"}).exit_code == 0; }

std::string XmlParseError(const std::string& document) {
  ToolResult result = RunTool({"python3", "-c", kParse}, document);
  if (result.exit_code == 0) return {};
  // An empty result would mean well-formed, so a failure without output gets its own text.
  return result.output.empty() ? "python3 failed (" + std::to_string(result.exit_code) + ")"
                               : result.output;
}

}  // namespace tessaly::testing
