#include "xml/xml_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::xml {
namespace {

std::unique_ptr<XmlNode> Element(std::string name) {
  auto node = std::make_unique<XmlNode>();
  node->SetName(std::move(name));
  return node;
}

XmlNode* Add(XmlNode& parent, std::string name) {
  parent.AddChild(Element(std::move(name)));
  return parent.children().back().get();
}

TEST(XmlNodeTest, RepeatedAttributeKeepsFirstValue) {
  XmlNode node;
  EXPECT_TRUE(node.AddAttribute("x", "1"));
  EXPECT_FALSE(node.AddAttribute("x", "3"));
  EXPECT_EQ(node.attributes().at("x"), "1");
  EXPECT_EQ(node.attributes().size(), 1u);
}

TEST(XmlNodeTest, AttributesIterateInUnsignedByteOrder) {
  XmlNode node;
  for (const char* name : {"z", "\xE9", "A", "b", "ab", "a"}) node.AddAttribute(name, "v");
  std::vector<std::string> order;
  for (const auto& [name, value] : node.attributes()) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "ab", "b", "z", "\xE9"}));
}

TEST(XmlNodeTest, AddChildKeepsDocumentOrderAndLinksParent) {
  XmlNode root;
  XmlNode* first = Add(root, "first");
  XmlNode* second = Add(root, "second");
  ASSERT_EQ(root.child_count(), 2u);
  EXPECT_EQ(root.children()[0].get(), first);
  EXPECT_EQ(root.children()[1].get(), second);
  EXPECT_EQ(first->parent(), &root);
  EXPECT_EQ(root.parent(), nullptr);
}

TEST(XmlNodeTest, DestroysAndSearchesTreesOfAnyDepth) {
  constexpr int kDepth = 1'000'000;  // far beyond what recursion could take
  auto root = Element("level");
  XmlNode* deepest = root.get();
  for (int i = 0; i < kDepth; ++i) deepest = Add(*deepest, "level");
  deepest->SetName("bottom");
  EXPECT_EQ(FindChildByName("bottom", root.get()), deepest);
  root.reset();  // must neither overflow the stack nor leak (ASan builds check the latter)
}

TEST(TrimControlTest, TrimsControlAndHighBytesAtBothEndsAndStopsAtNul) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {" \t\r\nsql \n", "sql"},
      {"caf\xE9", "caf"},
      {"\x80\xFF"
       "a\x01"
       "b\x1F",
       "a\x01"
       "b"},
      {"x\x7F", "x\x7F"},  // 127 is above 32
      {"a b", "a b"},
      {std::string("ab\0cd", 5), "ab"},
      {std::string(" \0x", 3), ""},
      {"\x01\x20\xC0", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimControl(c.text), c.trimmed) << c.text;
}

class FindChildByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // request( a( deep:SQL ) Sql  caf  SQL )
    root_ = Element("request");
    XmlNode* a = Add(*root_, "a");
    nested_sql_ = Add(*a, "SQL");
    direct_sql_ = Add(*root_, "Sql");
    caf_ = Add(*root_, "caf");
    Add(*root_, "SQL");
  }

  std::unique_ptr<XmlNode> root_;
  XmlNode* nested_sql_ = nullptr;
  XmlNode* direct_sql_ = nullptr;
  XmlNode* caf_ = nullptr;
};

TEST_F(FindChildByNameTest, FoldsCaseTrimsAndWalksPreOrder) {
  struct Case {
    std::string sought;
    const XmlNode* expected;
  } cases[] = {
      {"sql", nested_sql_},  // nested in an earlier sibling beats a later direct child
      {"SQL", nested_sql_},
      {" sql\t", nested_sql_},
      // The start node itself is compared first.
      {"Request", root_.get()},
      {"caf\xE9", caf_},
      {"CAF", caf_},
      {"missing", nullptr},
      {"sq", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindChildByName(c.sought, root_.get()), c.expected) << c.sought;
  EXPECT_EQ(FindChildByName("sql", root_->children()[1].get()), direct_sql_);
  EXPECT_EQ(nested_sql_->name(), "SQL");  // names are compared, never altered
  EXPECT_EQ(FindChildByName("sql", static_cast<const XmlNode*>(nullptr)), nullptr);
}

}  // namespace
}  // namespace tessaly::xml
