/*
 * Reads a manual source into a Page of sections, blocks and items, and writes that Page out as
 * roff, as help text or as a sample registry file. The parser goes line by line and keeps the open
 * paragraph or item in flags; the first error ends it with a line number. The three renderers only
 * read the Page and lean on what the parser has checked, such as that an item has text. Facts
 * about a setting are worded in one place for both the manual page and the help. CppStringLiteral
 * stands apart and turns any text into C++ source.
 */
#include "tools/manual/manual_page.h"

#include <algorithm>
#include <cstdio>

namespace tessaly::manual {
namespace {

constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kHelpIndent = 2;
constexpr std::size_t kHelpTermWidth = 22;  // wider terms put their text on the next line

// The lines are views into the text, which must outlive them. A final newline adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a newline has end + 1 beyond the text, and remove_prefix must not go
    // past the end.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Only blanks are removed; a line holding just a tab does not count as empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

void AppendWords(std::string& paragraph, std::string_view line) {
  line = Trim(line);
  if (line.empty()) return;
  if (!paragraph.empty()) paragraph += ' ';
  paragraph += line;
}

// Parses the first line: name(section) - summary.
bool ParseTitle(std::string_view line, Page& page) {
  std::size_t open = line.find('(');
  std::size_t close = line.find(")");
  // For "tessaly(8) - a gateway" open is 7 and close is 9, so the section is "8" and the summary
  // starts at 13. An empty section, as in "name()", fails the close < open + 2 test, and the
  // summary needs at least one character.
  if (open == 0 || open == std::string_view::npos || close == std::string_view::npos ||
      close < open + 2 || line.substr(close, 4) != ") - " || close + 4 >= line.size()) {
    return false;
  }
  page.name = line.substr(0, open);
  page.section = line.substr(open + 1, close - open - 1);
  page.summary = line.substr(close + 4);
  // The name goes unquoted into the .TH request, where a blank would begin the next argument.
  return page.name.find(' ') == std::string::npos;
}

// Good for one run, since Run moves the page out. While in_item_ is set, the last block of the
// last section is an item list and its last item is the open one. To keep that true, EndItem must
// run before another block, item or section is added.
class Parser {
 public:
  std::optional<Page> Run(std::string_view source, std::string* error) {
    std::vector<std::string_view> lines = SplitLines(source);
    if (lines.empty() || !ParseTitle(lines[0], page_)) {
      return Fail(error, 1, "the first line must be \"name(section) - summary\"");
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (!Line(lines[i], i + 1, error)) return std::nullopt;
    }
    // The last item has no following line that would close and check it.
    if (!EndItem(error)) return std::nullopt;
    bool has_synopsis = std::any_of(page_.sections.begin(), page_.sections.end(),
                                    [](const Section& s) { return s.title == "SYNOPSIS"; });
    if (!has_synopsis) return Fail(error, lines.size(), "the page has no SYNOPSIS section");
    return std::move(page_);
  }

 private:
  // The error pointer must not be null. The bool methods ignore the returned nullopt and return
  // false themselves.
  std::optional<Page> Fail(std::string* error, std::size_t line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  }

  bool Line(std::string_view line, std::size_t number, std::string* error) {
    if (StartsWith(line, "## ")) {
      if (!EndItem(error)) return false;
      return OpenSection(line.substr(3), number, error);
    }
    if (page_.sections.empty()) {
      if (Trim(line).empty()) return true;
      Fail(error, number, "text before the first section");
      return false;
    }
    Section& section = page_.sections.back();
    // The flag is about to be overwritten for this line, but the example test below needs the
    // value of the previous one.
    const bool after_blank = after_blank_;
    after_blank_ = Trim(line).empty();
    // A blank line ends the paragraph but not the item, so indented text after it becomes a
    // further paragraph of the same item.
    if (after_blank_) {
      open_paragraph_ = false;
      in_item_text_ = false;
      return true;
    }
    if (StartsWith(line, "* ")) {
      if (!EndItem(error)) return false;
      // Items in a row share one list block, even with blank lines between them, so their texts
      // can be aligned together.
      if (section.blocks.empty() || section.blocks.back().kind != Block::Kind::kItems) {
        section.blocks.push_back({Block::Kind::kItems, "", {}});
      }
      section.blocks.back().items.push_back({std::string(Trim(line.substr(2))), {}, {}, "", ""});
      // Errors in an item are found only when it ends, so they are reported at the line where it
      // began.
      item_line_ = number;
      in_item_ = true;
      in_item_text_ = false;
      open_paragraph_ = false;
      return true;
    }
    // Below an item, two blanks continue its text; after a blank line, four blanks begin an
    // example instead.
    const bool example = StartsWith(line, "    ") && (after_blank || !in_item_);
    // Right below "* Term", a line indented by four blanks is still item text. After a blank line
    // the same line ends the item and starts an example.
    if (in_item_ && StartsWith(line, "  ") && !example) {
      return ItemLine(line.substr(2), number, error);
    }
    if (!EndItem(error)) return false;
    Block::Kind kind = example ? Block::Kind::kExample : Block::Kind::kParagraph;
    // An open paragraph implies that the section has a block, so back() is valid here. A change
    // between plain and example lines starts a new block even without a blank line.
    if (!open_paragraph_ || section.blocks.back().kind != kind) {
      section.blocks.push_back({kind, "", {}});
      open_paragraph_ = true;
    }
    Block& block = section.blocks.back();
    if (kind == Block::Kind::kExample) {
      // Example lines keep their breaks and any indent beyond four blanks, whereas paragraph lines
      // are joined into one text to be filled later.
      if (!block.text.empty()) block.text += '\n';
      block.text += line.substr(4);
    } else {
      AppendWords(block.text, line);
    }
    return true;
  }

  bool OpenSection(std::string_view heading, std::size_t number, std::string* error) {
    Section section;
    std::size_t flags = heading.find(" [");
    section.title = Trim(heading.substr(0, flags));
    while (flags != std::string_view::npos) {
      std::size_t end = heading.find(']', flags);
      if (end == std::string_view::npos) {
        Fail(error, number, "unclosed [ in a section heading");
        return false;
      }
      // In "FILES [help]" flags is 5 and end is 11, so the flag is the 4 characters from 7.
      std::string_view flag = heading.substr(flags + 2, end - flags - 2);
      if (flag == "help") {
        section.in_help = true;
      } else if (flag == "settings") {
        section.settings = true;
      } else {
        Fail(error, number, "unknown section flag [" + std::string(flag) + "]");
        return false;
      }
      flags = heading.find(" [", end);
    }
    if (section.title.empty()) {
      Fail(error, number, "a section needs a title");
      return false;
    }
    page_.sections.push_back(std::move(section));
    // The new section has no blocks yet, so its first text line must open one.
    open_paragraph_ = false;
    return true;
  }

  // Takes the line without its two-blank indent; a "@" that is indented further is ordinary text.
  bool ItemLine(std::string_view line, std::size_t number, std::string* error) {
    Section& section = page_.sections.back();
    Item& item = section.blocks.back().items.back();
    if (StartsWith(line, "@")) {
      // For "@default 8080" the blank is at 8, so the field is the 7 characters from 1 and the
      // value is "8080".
      std::size_t blank = line.find(' ');
      std::string_view field =
          line.substr(1, blank == std::string_view::npos ? line.npos : blank - 1);
      std::string value(blank == std::string_view::npos ? "" : Trim(line.substr(blank + 1)));
      if (!section.settings) {
        Fail(error, number, "@" + std::string(field) + " outside a [settings] section");
        return false;
      }
      if (field == "default") {
        // A bare @default leaves the value unset, just as if the field were absent; SettingFacts
        // then says "empty".
        if (!value.empty()) item.default_value = value;
      } else if (field == "read") {
        item.read_when = value;
      } else if (field == "example") {
        item.example = value;
      } else {
        Fail(error, number, "unknown field @" + std::string(field));
        return false;
      }
      return true;
    }
    // A field line between two text lines does not split them; only a blank line starts a new
    // paragraph.
    if (!in_item_text_) item.paragraphs.emplace_back();
    in_item_text_ = true;
    AppendWords(item.paragraphs.back(), line);
    return true;
  }

  // Checks the item that ends here: a setting must say when it is read and give an example.
  bool EndItem(std::string* error) {
    // Callers need not know whether an item is open; without one this does nothing.
    if (!in_item_) return true;
    in_item_ = false;
    in_item_text_ = false;
    const Section& section = page_.sections.back();
    const Item& item = section.blocks.back().items.back();
    // RenderSettingsSample reads the first paragraph of an item without checking, so it depends on
    // this test.
    if (item.paragraphs.empty()) {
      Fail(error, item_line_, "item \"" + item.term + "\" has no text");
      return false;
    }
    if (section.settings && (item.read_when.empty() || item.example.empty())) {
      Fail(error, item_line_, "setting \"" + item.term + "\" needs @read and @example");
      return false;
    }
    return true;
  }

  Page page_;
  bool open_paragraph_ = false;
  bool in_item_ = false;
  bool in_item_text_ = false;
  // Whether the line before the current one was blank.
  bool after_blank_ = false;
  std::size_t item_line_ = 0;
};

// A value line of a registry file: "name"="data" with the file's two escapes.
std::string RegistryValueLine(std::string_view name, std::string_view data) {
  std::string line = "\"";
  line += name;
  line += "\"=\"";
  for (char c : data) {
    // The data C:\logs is written as C:\\logs. The name is not escaped.
    if (c == '\\' || c == '"') line += '\\';
    line += c;
  }
  return line + "\"";
}

// Used as one more paragraph of a setting. The backquotes become bold in roff and are dropped in
// the help.
std::string SettingFacts(const Item& item) {
  return "Default: " + (item.default_value ? "`" + *item.default_value + "`" : "empty") +
         ". Read " + item.read_when + ". Example: `" + RegistryValueLine(item.term, item.example) +
         "`.";
}

// ---- roff

// A text line that begins with "." or "'" would be read as a request.
std::string GuardLineStart(std::string line) {
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
  return line;
}

// A plain "-" may be set as a hyphen, while "\-" stays a minus sign that can be copied into a
// shell. The start of the line is not guarded here, because RoffInline passes in pieces from the
// middle of a line.
std::string RoffCharacters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RoffEscape(std::string_view text) { return GuardLineStart(RoffCharacters(text)); }

// Escaped text with `code` set in bold.
std::string RoffInline(std::string_view text) {
  std::string out;
  bool bold = false;
  std::size_t start = 0;
  // The loop runs one step past the end to write the last piece. "use `-v` now" becomes "use
  // \fB\-v\fR now".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '`') continue;
    out += RoffCharacters(text.substr(start, i - start));
    if (i < text.size()) {
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    }
    start = i + 1;
  }
  // An unpaired backquote would otherwise leave the text that follows in bold.
  if (bold) out += "\\fR";
  return GuardLineStart(out);
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// ---- help

std::string StripCode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '`') out += c;
  }
  return out;
}

// `text` filled into lines of at most `width` columns: the first line goes on from column
// `first_used` (what the caller has written of it already), the others begin with `indent`
// blanks. A word longer than a line stands alone on its line.
std::string Fill(std::string_view text, std::size_t first_used, std::size_t indent,
                 std::size_t width = kHelpWidth) {
  std::string out;
  std::size_t column = first_used;
  bool line_empty = true;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Runs of blanks give empty words, so they shrink to one blank.
    if (word.empty()) continue;
    // With width 10 and indent 2, "alpha beta gamma" puts "beta" on the first line, since 5 + 1 +
    // 4 is not above 10, and "gamma" on the next. A word on an empty line is never moved, which
    // also keeps overlong words from looping.
    if (!line_empty && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    // Widths count bytes, so lines with multi-byte characters come out shorter on screen.
    column += word.size();
    line_empty = false;
  }
  return out + "\n";
}

// `text` filled as comment lines of a registry file ("; " and the words), 78 columns wide.
std::string Commented(std::string_view text) {
  std::string filled = Fill(text, 0, 0, 76);
  std::string out;
  for (std::string_view line : SplitLines(filled)) out += "; " + std::string(line) + "\n";
  return out;
}

std::string HelpItems(const std::vector<Item>& items, bool settings) {
  std::size_t term_width = 0;
  for (const Item& item : items) {
    std::size_t length = StripCode(item.term).size();
    // Terms that are too wide do not push the text column out for the others.
    if (length <= kHelpTermWidth) term_width = std::max(term_width, length);
  }
  const std::size_t text_column = kHelpIndent + term_width + 2;
  std::string out;
  for (const Item& item : items) {
    std::string term = StripCode(item.term);
    out.append(kHelpIndent, ' ');
    out += term;
    std::vector<std::string> paragraphs = item.paragraphs;
    if (settings) paragraphs.push_back(SettingFacts(item));
    bool first = true;
    for (const std::string& paragraph : paragraphs) {
      std::size_t used = kHelpIndent + term.size();
      // With terms of 5 and 30 characters the widest counted is 5 and the text column 9. The short
      // term ends at 7 and gets two blanks; the long one ends at 32, so its text goes on the next
      // line.
      if (!first || used + 2 > text_column) {
        out += '\n';
        out.append(text_column, ' ');
      } else {
        out.append(text_column - used, ' ');
      }
      out += Fill(StripCode(paragraph), text_column, text_column);
      // Fill ends with a newline, but the next paragraph or the end of the item writes that
      // itself.
      out.pop_back();
      first = false;
    }
    out += '\n';
  }
  return out;
}

}  // namespace

std::optional<Page> ParsePage(std::string_view source, std::string* error) {
  return Parser().Run(source, error);
}

std::string RenderRoff(const Page& page, std::string_view date, std::string_view version) {
  std::string out =
      ".\\\" Generated from the manual source of " + page.name + "; edit that instead.\n";
  out += ".TH " + RoffEscape(Upper(page.name)) + " " + page.section + " \"" + std::string(date) +
         "\" \"Tessaly " + std::string(version) + "\" \"Tessaly Manual\"\n";
  out += ".SH NAME\n" + RoffEscape(page.name) + " \\- " + RoffInline(page.summary) + "\n";
  for (const Section& section : page.sections) {
    out += ".SH " + RoffEscape(section.title) + "\n";
    // A section heading already starts a paragraph, so .PP is needed only between blocks.
    bool first = true;
    for (const Block& block : section.blocks) {
      switch (block.kind) {
        case Block::Kind::kParagraph:
          if (!first) out += ".PP\n";
          out += RoffInline(block.text) + "\n";
          break;
        case Block::Kind::kExample:
          if (!first) out += ".PP\n";
          out += ".RS 4\n.nf\n";
          for (std::string_view line : SplitLines(block.text)) {
            // Lines are not filled here, so each one begins an output line and needs its own guard
            // against being read as a request.
            out += (line.empty() ? std::string() : RoffEscape(line)) + "\n";
          }
          out += ".fi\n.RE\n";
          break;
        case Block::Kind::kItems:
          for (const Item& item : block.items) {
            // .TP takes the line after it as the tag and indents the text that follows.
            out += ".TP\n\\fB" + RoffEscape(StripCode(item.term)) + "\\fR\n";
            bool first_paragraph = true;
            std::vector<std::string> paragraphs = item.paragraphs;
            if (section.settings) paragraphs.push_back(SettingFacts(item));
            for (const std::string& paragraph : paragraphs) {
              // .IP without arguments keeps the indent of the item for its further paragraphs.
              if (!first_paragraph) out += ".IP\n";
              out += RoffInline(paragraph) + "\n";
              first_paragraph = false;
            }
          }
          break;
      }
      first = false;
    }
  }
  return out;
}

// Goes over the sections twice: first for the usage lines, wherever SYNOPSIS stands, then for the
// sections marked [help] in page order. The page's summary fills in when no DESCRIPTION is among
// those.
std::string RenderHelp(const Page& page) {
  std::string out;
  bool described = false;
  for (const Section& section : page.sections) {
    described = described || (section.in_help && section.title == "DESCRIPTION");
    if (section.title != "SYNOPSIS") continue;
    for (const Block& block : section.blocks) {
      // Both prefixes are 7 characters long, so the alternatives line up.
      std::string prefix = out.empty() ? "Usage: " : "   or: ";
      // An option group in brackets is never broken across lines.
      std::string usage = StripCode(block.text);
      int depth = 0;
      for (char& c : usage) {
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        // Fill breaks only at blanks, so those inside brackets are swapped for a control character
        // and put back afterwards.
        if (c == ' ' && depth > 0) c = '\x01';
      }
      std::size_t first_word = usage.find(' ');
      // Continued lines align below the first argument: with "tessaly" as the program this is 7 +
      // 7 + 1 = 15. The cap of 40 used below keeps room for text after a long name.
      std::size_t indent = prefix.size() + (first_word == std::string::npos ? 0 : first_word + 1);
      std::string filled = Fill(usage, prefix.size(), std::min<std::size_t>(indent, 40));
      std::replace(filled.begin(), filled.end(), '\x01', ' ');
      out += prefix + filled;
    }
  }
  if (!described) {
    std::string summary = page.summary;
    if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] -= 'a' - 'A';
    out += Fill(StripCode(summary) + ".", 0, 0);
  }
  for (const Section& section : page.sections) {
    if (!section.in_help) continue;
    out += '\n';
    if (section.title != "DESCRIPTION") {
      std::string title = section.title;
      // "EXIT STATUS" becomes "Exit status"; only ASCII letters change.
      for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] += 'a' - 'A';
      }
      out += title + ":\n";
    }
    bool first = true;
    for (const Block& block : section.blocks) {
      if (!first) out += '\n';
      switch (block.kind) {
        case Block::Kind::kParagraph:
          out += Fill(StripCode(block.text), 0, 0);
          break;
        case Block::Kind::kExample:
          for (std::string_view line : SplitLines(block.text)) {
            out += line.empty() ? "\n" : "    " + std::string(line) + "\n";
          }
          break;
        case Block::Kind::kItems:
          out += HelpItems(block.items, section.settings);
          break;
      }
      first = false;
    }
  }
  return out;
}

std::string RenderSettingsSample(const Page& page, std::string_view key_path) {
  std::string out = "REGEDIT4\n\n";
  out += Commented("Every setting of the Tessaly gateway with its default, as described in " +
                   page.name + "(" + page.section +
                   "). A setting applies once the \";\" before its value line is removed; "
                   "values are strings.");
  out += "\n[HKEY_LOCAL_MACHINE\\" + std::string(key_path) + "]\n";
  for (const Section& section : page.sections) {
    if (!section.settings) continue;
    for (const Block& block : section.blocks) {
      for (const Item& item : block.items) {
        out += '\n';
        std::vector<std::string> paragraphs = item.paragraphs;
        paragraphs[0] = StripCode(item.term) + ": " + paragraphs[0];
        paragraphs.push_back("Read " + item.read_when + ".");
        for (const std::string& paragraph : paragraphs) out += Commented(StripCode(paragraph));
        // Removing the single ";" makes this a valid value line. A setting without a default is
        // written with empty data.
        out += ";" + RegistryValueLine(item.term, item.default_value.value_or("")) + "\n";
      }
    }
  }
  return out;
}

std::string CppStringLiteral(std::string_view text) {
  std::string out = "\"";
  // With a signed char, bytes from 0x80 up would be negative and print as long octal numbers.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      // Each line becomes a literal of its own, and the compiler joins adjacent ones. Text that
      // ends in a newline leaves a harmless "" at the end.
      out += "\\n\"\n    \"";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      // An octal escape takes at most three digits, so a digit that follows in the text is not
      // drawn into it.
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace tessaly::manual
