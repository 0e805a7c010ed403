// Feeds arbitrary bytes to the XML parser. The parser may fail, and may raise
// std::out_of_range for a final "<" in character data (its callers catch that); anything else
// (a crash, a hang, another exception, a broken tree) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "xml/xml_node.h"
#include "xml/xml_parser.h"

namespace {

using tessaly::xml::XmlNode;

// Every child links back to the node that holds it, and no entry is null.
void CheckLinks(const XmlNode& root) {
  std::vector<const XmlNode*> pending{&root};
  while (!pending.empty()) {
    const XmlNode* node = pending.back();
    pending.pop_back();
    for (const auto& child : node->children()) {
      if (child == nullptr || child->parent() != node) std::abort();
      pending.push_back(child.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tessaly::xml::XmlParser parser;
  std::unique_ptr<XmlNode> root;
  try {
    root = parser.Parse(text);
  } catch (const std::out_of_range&) {
    return 0;
  }
  if (root == nullptr) {
    if (parser.errorText().empty()) std::abort();  // a failed parse always says why
    return 0;
  }
  if (root->parent() != nullptr) std::abort();
  CheckLinks(*root);
  // The searches the request handler and the conversion make on a parsed document.
  tessaly::xml::FindChildByName("connectionstring", root.get());
  tessaly::xml::FindChildByName("rs:data", root.get());
  return 0;
}
