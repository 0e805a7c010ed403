// One source text per program's manual, from which the build makes the manual page (roff),
// the program's --help text and, for the settings page, the commented sample settings file.
// The source form:
//
//   rowlink(1) - run SQL on a Tessaly gateway         first line: name(section) - summary
//
//   ## SYNOPSIS                                        a section; its first line is the
//   rowlink [-H HOST] SQL                              usage line of --help
//
//   ## OPTIONS [help]                                  [help]: also shown by --help
//   * -H HOST                                          an item: a term, then its text
//     server host name (default 127.0.0.1)            indented by two blanks
//
//   ## SETTINGS [settings]                             [settings]: every item is a setting
//   * ListenerPort                                     with its fields @default, @read and
//     @default 9628                                    @example (the value as stored)
//     @read at start
//     @example 8080
//     the TCP port.
//
// A paragraph is a run of lines; lines indented by four blanks are shown as they are (an
// example; below an item, after a blank line); `text` is set in bold in the page and shown
// as text in --help.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::manual {

struct Item {
  std::string term;
  std::vector<std::string> paragraphs;  // each filled as one paragraph
  // Settings only: the value as stored (nullopt: empty), when it is read, an example value.
  std::optional<std::string> default_value;
  std::string read_when;
  std::string example;
};

// A block of a section: a paragraph, an example shown line by line, or a list of items.
struct Block {
  enum class Kind { kParagraph, kExample, kItems } kind = Kind::kParagraph;
  std::string text;         // paragraph: the words; example: the lines, "\n"-separated
  std::vector<Item> items;  // kItems
};

struct Section {
  std::string title;  // "OPTIONS"
  bool in_help = false;
  bool settings = false;
  std::vector<Block> blocks;
};

struct Page {
  std::string name;     // "rowlink"
  std::string section;  // "1"
  std::string summary;  // "run SQL on a Tessaly gateway"
  std::vector<Section> sections;
};

// Reads a source text. nullopt with *error ("line 3: ...") when it is not of the form above,
// so that a mistake fails the build instead of making a broken page.
std::optional<Page> ParsePage(std::string_view source, std::string* error);

// The manual page in the man macro package, with the date and version in its title line.
std::string RenderRoff(const Page& page, std::string_view date, std::string_view version);

// The --help text: "Usage: " and the synopsis, then the [help] sections (the summary when
// none of them is the DESCRIPTION), filled to 79 columns.
std::string RenderHelp(const Page& page);

// A registry file in REGEDIT4 form with every setting of the [settings] sections as
// comments: its text, when it is read, and the value line with the default.
std::string RenderSettingsSample(const Page& page, std::string_view key_path);

// `text` as a C++ string literal (ASCII printable characters as they are, everything else
// escaped), for a generated header.
std::string CppStringLiteral(std::string_view text);

}  // namespace tessaly::manual
