#include "xml/xml_node.h"

#include <utility>

namespace tessaly::xml {

namespace {

bool IsTrimmed(char c) { return static_cast<signed char>(c) <= 32; }

char FoldAsciiUpper(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool MatchesComparisonForm(std::string_view sought, std::string_view name) {
  name = TrimControl(name);
  if (name.size() != sought.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (FoldAsciiUpper(name[i]) != sought[i]) return false;
  }
  return true;
}

std::string ComparisonForm(std::string_view name) {
  std::string form(TrimControl(name));
  for (char& c : form) c = FoldAsciiUpper(c);
  return form;
}

XmlNode::~XmlNode() {
  // Unlinks the subtree level by level so that destroying a deep tree needs no deep stack.
  Children pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<XmlNode> node = std::move(pending.back());
    pending.pop_back();
    if (node == nullptr) continue;
    for (std::unique_ptr<XmlNode>& child : node->children_) pending.push_back(std::move(child));
    node->children_.clear();
  }
}

bool XmlNode::AddAttribute(std::string name, std::string value) {
  return attributes_.try_emplace(std::move(name), std::move(value)).second;
}

void XmlNode::AddChild(std::unique_ptr<XmlNode> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
}

std::string_view TrimControl(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::size_t begin = 0;
  while (begin < text.size() && IsTrimmed(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

const XmlNode* FindChildByName(std::string_view name, const XmlNode* start) {
  if (start == nullptr) return nullptr;
  const std::string sought = ComparisonForm(name);

  // Pre-order walk: children are pushed last-first so that the first child is visited next.
  std::vector<const XmlNode*> pending{start};
  while (!pending.empty()) {
    const XmlNode* node = pending.back();
    pending.pop_back();
    if (MatchesComparisonForm(sought, node->name())) return node;
    const XmlNode::Children& children = node->children();
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (*child != nullptr) pending.push_back(child->get());
    }
  }
  return nullptr;
}

XmlNode* FindChildByName(std::string_view name, XmlNode* start) {
  return const_cast<XmlNode*>(FindChildByName(name, static_cast<const XmlNode*>(start)));
}

}  // namespace tessaly::xml
