#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::xml {

// One element of a parsed document. The tree holds elements only: character data is the
// `text` of its element; declarations, comments and CDATA markers leave no node. All strings
// are 8-bit byte strings exactly as written: no character set is decoded and no entity or
// character reference ("&lt;") is resolved.
//
// Ownership: a node owns its children; destroying a node destroys its whole subtree (without
// recursion, so a tree of any depth is released safely). `parent` is a non-owning link: null
// for a root and for a node not yet added to a parent. A child is held by exactly one parent.
//
// Threads: a tree is built, read and destroyed by one thread; nothing in it locks.
class XmlNode {
 public:
  // Keyed by attribute name, unique keys, iterated in ascending byte order (bytes compared
  // as unsigned values, a proper prefix first), not in document order.
  using Attributes = std::map<std::string, std::string, std::less<>>;
  // Child elements in document order. Readers skip a null entry instead of failing on it
  // (a finished tree holds none).
  using Children = std::vector<std::unique_ptr<XmlNode>>;

  // An element with no attributes, no children, no parent and an empty name and text.
  XmlNode() = default;
  ~XmlNode();
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // The element name exactly as written (case kept; a prefix such as "rs:" is part of it).
  std::string GetName() const { return name_; }
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // The character data that the parser collected for the element; empty when none.
  std::string GetText() const { return text_; }
  const std::string& text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

  // Inserts (name, value) unless an attribute of that name is present already; then the
  // first value stays. Returns whether the pair was inserted.
  bool AddAttribute(std::string name, std::string value);
  const Attributes& attributes() const { return attributes_; }

  // Appends `child` (which must not be null and must have no parent) at the end of the
  // children and makes this node its parent.
  void AddChild(std::unique_ptr<XmlNode> child);
  const Children& children() const { return children_; }
  std::size_t child_count() const { return children_.size(); }

  XmlNode* parent() { return parent_; }
  const XmlNode* parent() const { return parent_; }

 private:
  Attributes attributes_;
  Children children_;
  XmlNode* parent_ = nullptr;
  std::string name_;
  std::string text_;
};

// The first element of the subtree at `start` whose name equals `name`, comparing both in
// their comparison form (ASCII letters folded to lower case, then TrimControl); null when
// there is none. The walk is depth-first pre-order and includes `start` itself, so a match
// under an earlier child wins over a later child, however shallow. Neither string is altered.
// A null `start` finds nothing. Reports nothing: the tree and its parser log nothing at all.
// Iterative, so a tree of any depth is searched without a deep stack.
const XmlNode* FindChildByName(std::string_view name, const XmlNode* start);
XmlNode* FindChildByName(std::string_view name, XmlNode* start);

// Whether `name` equals `sought` in the comparison form of FindChildByName; `sought` must
// be in that form already (see ComparisonForm).
bool MatchesComparisonForm(std::string_view sought, std::string_view name);
// `name` in the comparison form of FindChildByName.
std::string ComparisonForm(std::string_view name);

// `text` up to its first NUL byte, without the bytes at either end whose value read as a
// signed 8-bit number is at most 32: the bytes 1 to 32 (blanks and control characters) and
// 128 to 255. Bytes between the first and the last kept byte stay as they are.
std::string_view TrimControl(std::string_view text);

}  // namespace tessaly::xml
