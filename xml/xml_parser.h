#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "xml/xml_node.h"

namespace tessaly::xml {

// Deepest element nesting that a parse accepts; the root is level 1. Each level costs one
// call level of the parser, so the bound keeps hostile input from exhausting the stack.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Work bound of one parse, in characters examined per byte of text plus a fixed allowance.
// The scan re-reads the text behind an element that runs out of text without closing; on
// hostile input (many unclosed start tags) that re-reading grows exponentially. Well-formed
// documents are read once; the factor leaves room for a few dozen re-reads of the whole text,
// such as comments inside character data cause. A parse that would examine more fails as
// malformed text.
inline constexpr std::size_t kMaxScanStepsPerTextByte = 32;
inline constexpr std::size_t kScanStepsAllowance = std::size_t{1} << 16;

// The text of errorText() for the failures named below.
inline constexpr std::string_view kEmptyTextError = "File not found or empty";
inline constexpr std::string_view kParseError = "Tiller reports parse error.";
// Followed by: expected name, " but encountered ", found name, " at line: ", line number.
inline constexpr std::string_view kUnmatchedTagError =
    "Tiller reports parsing error.  Unmatched tag: Expecting ";

// A small non-validating parser: a state machine driven one character at a time, one
// recursive call per element. It knows elements, attributes in single or double quotes,
// character data and CDATA sections, and skips a declaration or comment in front of an
// element's start tag. It resolves no entity and keeps namespace prefixes as part of names.
// It works on a text complete in memory and never reads files or sockets.
//
// Element text: character data before, between and after the children, concatenated, with
// leading blanks dropped; a ">" there is dropped. `<b/>` opens an element named "b/" (which
// never closes properly), while `<b />` and `<b x='1'/>` are complete empty elements.
//
// One parser object serves one document: call Parse once, read the root and errorText(),
// then discard the object. The object and the tree belong to the calling thread; any number
// of parsers run at the same time on different threads.
class XmlParser {
 public:
  // The root element of `text`, or null. The caller owns the root. The parse has succeeded
  // only when the root is non-null AND errorText() is empty: a nested end tag that does not
  // match still yields a root, without the offending child, beside a non-empty errorText().
  // Text after the root element's end tag is never looked at.
  //
  // Failures (errorText() is never cleared by Parse):
  //   empty text                                 null, kEmptyTextError
  //   text ends before the root's end tag        null, kParseError unless a mismatch
  //                                              message was set earlier in the parse
  //   an end tag that does not match its element null for the root, the root without the
  //                                              child for a nested element; the message
  //                                              kUnmatchedTagError + ... (the last one wins)
  //   nesting deeper than kMaxNestingDepth, or   null, kParseError unless a mismatch
  //   more work than the scan-step bound         message was set earlier in the parse
  //
  // Throws std::out_of_range when a "<" in character data (or after a CDATA section) is the
  // last character of the text; errorText() is then unchanged and the partial tree is gone.
  std::unique_ptr<XmlNode> Parse(std::string_view text);

  // Parses the one element whose "<" (or text in front of it) starts at `position`, counting
  // the line feeds it examines into `line`. On the element's end tag it returns the element
  // (null after a name mismatch) and sets `position` to the index of that tag's ">", or to
  // the next index when the character there is a line feed or carriage return; the caller
  // goes on after `position`. When the text runs out first it returns null and leaves
  // `position` unchanged. Parse calls it with position 0 and line 1; a direct call starts a
  // fresh nesting and work count. Throws as Parse does.
  std::unique_ptr<XmlNode> ParseElement(std::string_view text, std::size_t& position,
                                        std::size_t& line);

  // Empty until a parse fails; see Parse.
  const std::string& errorText() const { return error_text_; }

  // Called before Parse: each child element of the first element whose start tag names
  // `name` (compared as FindChildByName compares) goes to `take` as soon as it is complete,
  // instead of into the tree, so that a long list of records is never held as a whole. The
  // element itself stays in the tree without them.
  //
  // Only a clean parse (a root, an empty errorText() and no dropped element) is sure to
  // have handed over exactly the children that FindChildByName's element would have in the
  // whole tree: an element dropped from the tree can leave the scan to read its text again,
  // as other elements.
  using ChildTaker = std::function<void(std::unique_ptr<XmlNode> child)>;
  void HandOverChildrenOf(std::string_view name, ChildTaker take);

  // The elements left out of the tree so far because they did not complete (the text ran out
  // inside them, or an end tag did not match).
  std::size_t dropped_elements() const { return dropped_elements_; }

 private:
  std::unique_ptr<XmlNode> ParseNested(std::string_view text, std::size_t& position,
                                       std::size_t& line, std::size_t depth);
  // Gives up the whole parse: every open element returns null at once.
  void Abort();

  std::string error_text_;
  bool aborted_ = false;
  std::size_t dropped_elements_ = 0;
  std::string hand_over_name_;  // in comparison form
  ChildTaker take_;             // empty: nothing is handed over
  bool hand_over_found_ = false;
  std::size_t scan_steps_left_ = 0;
};

}  // namespace tessaly::xml
