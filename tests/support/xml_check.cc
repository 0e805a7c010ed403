/*
 * Runs python3 with a short script that parses the document from standard input, and turns the
 * exit code into an empty text or a message.
 */
#include "tests/support/xml_check.h"

#include "tests/support/database_tool.h"

namespace tessaly::testing {
namespace {

constexpr const char* kParse =
    "import sys, xml.etree.ElementTree as tree\n"
    "try:\n"
    "    tree.fromstring(sys.stdin.buffer.read())\n"
    "except tree.ParseError as error:\n"
    "    print(error)\n"
    "    sys.exit(1)\n";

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
