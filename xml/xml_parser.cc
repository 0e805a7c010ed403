#include "xml/xml_parser.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessaly::xml {

namespace {

// Where the scan of one element stands. The numbers order the states as they are documented;
// 9 is not used.
enum class State {
  kStart = 0,          // before the element's "<"
  kTagOpen = 1,        // after "<", before the name; also after a skipped declaration
  kContent = 2,        // character data between the start tag and the next markup
  kEndTag = 3,         // after "</", or after "/" inside a start tag
  kTagName = 4,        // reading the element name
  kInTag = 5,          // inside the start tag, between attributes
  kAttrName = 6,       // reading an attribute name
  kAttrValue = 7,      // inside a quoted attribute value
  kAttrEquals = 8,     // after "=", before the opening quote
  kDeclaration = 10,   // inside a declaration or comment opened by "<?" or "<!"
  kCData = 11,         // inside a CDATA section
  kCDataOpen = 12,     // between "[CDATA" and the second "["
  kCDataClosing = 13,  // after the first "]" that ends a CDATA section
  kAfterCData = 14,    // after the second "]", until the next "<"
};

enum class CharClass {
  kOpen,          // <
  kBlank,         // space, tab, carriage return, line feed
  kMarkupPrefix,  // ! ?
  kOpenBracket,   // [
  kCloseBracket,  // ]
  kClose,         // >
  kSlash,         // /
  kEquals,        // =
  kQuote,         // " '
  kOther,         // every other byte, 128 to 255 included
};

CharClass Classify(char c) {
  switch (c) {
    case '<':
      return CharClass::kOpen;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
      return CharClass::kBlank;
    case '!':
    case '?':
      return CharClass::kMarkupPrefix;
    case '[':
      return CharClass::kOpenBracket;
    case ']':
      return CharClass::kCloseBracket;
    case '>':
      return CharClass::kClose;
    case '/':
      return CharClass::kSlash;
    case '=':
      return CharClass::kEquals;
    case '"':
    case '\'':
      return CharClass::kQuote;
    default:
      return CharClass::kOther;
  }
}

// Whether `text` holds `word` starting at `index` (false when the text ends sooner).
bool HasAt(std::string_view text, std::size_t index, std::string_view word) {
  return index <= text.size() && text.substr(index).starts_with(word);
}

// The end of the run of attribute value bytes (all but quotes, "<" and ">") from `start`,
// at most `max_bytes` long.
std::size_t ValueRunEnd(std::string_view text, std::size_t start, std::size_t max_bytes) {
  const std::size_t limit = start + std::min(max_bytes, text.size() - start);
  std::size_t end = start;
  while (end < limit) {
    const CharClass cls = Classify(text[end]);
    if (cls == CharClass::kQuote || cls == CharClass::kOpen || cls == CharClass::kClose) break;
    ++end;
  }
  return end;
}

}  // namespace

std::unique_ptr<XmlNode> XmlParser::Parse(std::string_view text) {
  if (text.empty()) {
    error_text_ = kEmptyTextError;
    return nullptr;
  }
  std::size_t position = 0;
  std::size_t line = 1;
  std::unique_ptr<XmlNode> root = ParseElement(text, position, line);
  if (root == nullptr && error_text_.empty()) error_text_ = kParseError;
  return root;
}

std::unique_ptr<XmlNode> XmlParser::ParseElement(std::string_view text, std::size_t& position,
                                                 std::size_t& line) {
  aborted_ = false;
  const std::size_t remaining = position < text.size() ? text.size() - position : 0;
  scan_steps_left_ = kScanStepsAllowance + kMaxScanStepsPerTextByte * remaining;
  return ParseNested(text, position, line, 1);
}

void XmlParser::HandOverChildrenOf(std::string_view name, ChildTaker take) {
  hand_over_name_ = ComparisonForm(name);
  take_ = std::move(take);
  hand_over_found_ = false;
}

void XmlParser::Abort() {
  aborted_ = true;
  if (error_text_.empty()) error_text_ = kParseError;
}

std::unique_ptr<XmlNode> XmlParser::ParseNested(std::string_view text, std::size_t& position,
                                                std::size_t& line, std::size_t depth) {
  if (depth > kMaxNestingDepth) {
    Abort();
    return nullptr;
  }
  State state = State::kStart;
  std::string buffer;        // name, attribute name or value, or text being collected
  std::string attr_name;     // the attribute whose value is being read
  std::string element_name;  // for the end-tag check
  std::unique_ptr<XmlNode> node;
  bool hands_over_children = false;

  // The "<" at `open` in character data: a CDATA section, this element's end tag, or a child.
  // Returns false when the parse was given up inside the child.
  auto open_markup = [&](std::size_t& open) {
    if (HasAt(text, open + 1, "![CDATA")) {
      state = State::kTagOpen;  // its "!" opens a declaration that leads on to kCDataOpen
      return true;
    }
    if (open + 1 >= text.size()) throw std::out_of_range("XmlParser: the text ends in \"<\"");
    if (text[open + 1] == '/') {
      node->SetText(std::move(buffer));
      buffer.clear();
      state = State::kEndTag;
      return true;
    }
    std::size_t child_position = open;
    std::unique_ptr<XmlNode> child = ParseNested(text, child_position, line, depth + 1);
    if (aborted_) return false;
    if (child == nullptr) {
      ++dropped_elements_;
    } else if (hands_over_children) {
      take_(std::move(child));
    } else {
      node->AddChild(std::move(child));
    }
    state = State::kContent;
    open = child_position;  // the scan goes on behind what the child consumed
    return true;
  };

  // The ">" at `close` ends the element: checks the end tag's name and hands the element back.
  auto close_element = [&](std::size_t close) {
    if (!buffer.empty() && buffer != element_name) {
      error_text_.assign(kUnmatchedTagError);
      error_text_.append(element_name)
          .append(" but encountered ")
          .append(buffer)
          .append(" at line: ")
          .append(std::to_string(line));
      node.reset();
    }
    buffer.clear();
    const bool line_end_follows =
        close + 1 < text.size() && (text[close + 1] == '\n' || text[close + 1] == '\r');
    position = line_end_follows ? close + 1 : close;
    return std::move(node);
  };

  auto take_name = [&](State next) {
    element_name = buffer;
    node->SetName(std::move(buffer));
    buffer.clear();
    state = next;
    if (take_ && !hand_over_found_ && MatchesComparisonForm(hand_over_name_, node->name())) {
      hand_over_found_ = hands_over_children = true;
    }
  };

  for (std::size_t i = position; i < text.size(); ++i) {
    if (scan_steps_left_ == 0) {
      Abort();
      return nullptr;
    }
    --scan_steps_left_;
    const char c = text[i];
    const CharClass cls = Classify(c);
    switch (state) {
      case State::kStart:
        if (cls == CharClass::kOpen) {
          node = std::make_unique<XmlNode>();  // what came before "<" fronts the name
          state = State::kTagOpen;
        } else if (cls != CharClass::kBlank && cls != CharClass::kClose) {
          buffer.push_back(c);
        }
        break;
      case State::kTagOpen:
        if (cls == CharClass::kMarkupPrefix) {
          state = State::kDeclaration;  // resumes in kTagOpen at its ">"
        } else if (cls == CharClass::kOther) {
          state = State::kTagName;
          buffer.push_back(c);
        } else if (cls != CharClass::kOpen && cls != CharClass::kBlank &&
                   cls != CharClass::kClose) {
          buffer.push_back(c);
        }
        break;
      case State::kContent:
        if (cls == CharClass::kOpen) {
          if (!open_markup(i)) return nullptr;
        } else if (cls == CharClass::kBlank) {
          if (!buffer.empty()) buffer.push_back(c);  // leading blanks are dropped
        } else if (cls != CharClass::kClose) {
          buffer.push_back(c);
        }
        break;
      case State::kEndTag:
        if (cls == CharClass::kClose) return close_element(i);
        if (cls != CharClass::kOpen && cls != CharClass::kBlank && cls != CharClass::kSlash) {
          buffer.push_back(c);
        }
        break;
      case State::kTagName:
        if (cls == CharClass::kBlank) {
          take_name(State::kInTag);
        } else if (cls == CharClass::kClose) {
          take_name(State::kContent);
        } else if (cls != CharClass::kOpen) {
          buffer.push_back(c);  // "/" included: <a/> is named "a/"
        }
        break;
      case State::kInTag:
        if (cls == CharClass::kMarkupPrefix || cls == CharClass::kOther) {
          state = State::kAttrName;
          buffer.push_back(c);
        } else if (cls == CharClass::kClose) {
          buffer.clear();
          state = State::kContent;
        } else if (cls == CharClass::kSlash) {
          state = State::kEndTag;
        } else if (cls != CharClass::kOpen && cls != CharClass::kBlank) {
          buffer.push_back(c);
        }
        break;
      case State::kAttrName:
        if (cls == CharClass::kEquals) {
          attr_name = std::move(buffer);
          buffer.clear();
          state = State::kAttrEquals;
        } else if (cls != CharClass::kOpen && cls != CharClass::kBlank &&
                   cls != CharClass::kClose) {
          buffer.push_back(c);
        }
        break;
      case State::kAttrValue:
        if (cls == CharClass::kQuote) {  // either quote closes, whichever one opened
          node->AddAttribute(std::move(attr_name), std::move(buffer));
          buffer.clear();
          attr_name.clear();
          state = State::kInTag;
        } else if (cls != CharClass::kOpen && cls != CharClass::kClose) {
          // The run of value bytes from here is taken at once, each byte a scan step as
          // before, as far as the allowance reaches.
          const std::size_t run_end = ValueRunEnd(text, i + 1, scan_steps_left_);
          buffer.append(text.substr(i, run_end - i));
          line += static_cast<std::size_t>(
              std::count(text.begin() + i + 1, text.begin() + run_end, '\n'));
          scan_steps_left_ -= run_end - i - 1;
          i = run_end - 1;
        }
        break;
      case State::kAttrEquals:
        if (cls == CharClass::kQuote) {
          state = State::kAttrValue;
        } else if (cls != CharClass::kOpen && cls != CharClass::kBlank &&
                   cls != CharClass::kClose) {
          buffer.push_back(c);  // fronts the value
        }
        break;
      case State::kDeclaration:
        if (cls == CharClass::kOpenBracket) {
          if (HasAt(text, i + 1, "CDATA")) state = State::kCDataOpen;
        } else if (cls == CharClass::kCloseBracket) {
          buffer.push_back(c);
        } else if (cls == CharClass::kClose) {
          state = State::kTagOpen;
        }
        break;
      case State::kCData:
        if (cls == CharClass::kCloseBracket) {
          state = State::kCDataClosing;
          if (i + 1 < text.size() && text[i + 1] == '>') ++i;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::kCDataOpen:
        if (cls == CharClass::kOpenBracket) {
          buffer.clear();  // drops what the element held before, and the letters "CDATA"
          state = State::kCData;
        } else if (cls != CharClass::kOpen && cls != CharClass::kBlank &&
                   cls != CharClass::kClose) {
          buffer.push_back(c);
        }
        break;
      case State::kCDataClosing:
        if (cls == CharClass::kCloseBracket) {
          state = State::kAfterCData;
        } else if (cls != CharClass::kOpen && cls != CharClass::kBlank &&
                   cls != CharClass::kClose) {
          buffer.push_back(c);
        }
        break;
      case State::kAfterCData:
        if (cls == CharClass::kOpen) {
          if (!open_markup(i)) return nullptr;
        } else if (cls == CharClass::kOpenBracket || cls == CharClass::kCloseBracket ||
                   cls == CharClass::kSlash || cls == CharClass::kEquals ||
                   cls == CharClass::kQuote) {
          buffer.push_back(c);
        }
        break;
    }
    if (c == '\n') ++line;
  }
  return nullptr;  // the text ran out: the element under construction is dropped
}

}  // namespace tessaly::xml
