#pragma once

// The line grammar of a REGEDIT4 registry file:
//
//   REGEDIT4
//   ; a comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Tessaly]
//   "ListenerPort"="9628"          a string: its bytes and one zero byte
//   "MaxThreadCount"=dword:0000000a  4 bytes, little-endian
//   @=hex:61,62,00                 raw bytes (hex(N): too); a final "\" continues the line
//
// Strings know only the escapes \\ and \" (any other backslash stands for itself). Parsing
// never throws; a line that does not fit the grammar yields nullopt.

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry_store.h"

namespace tessaly::platform {

// ASCII letters to lower case, every other byte unchanged: the form in which key and value
// names compare.
std::string FoldCase(std::string_view text);

// True for a path of one or more non-empty components separated by "\" that holds no
// carriage return, line feed or zero byte.
bool IsStorableKeyPath(std::string_view key_path);
// True when `text` holds no carriage return, line feed or zero byte, so that it can stand in
// a quoted string of one line.
bool IsStorableText(std::string_view text);

struct KeyLine {
  Hive hive;
  std::string key_path;  // as spelled in the file; empty for the hive itself
};
// A line "[HIVE\PATH]" (surrounding blanks allowed). nullopt for an unknown hive or a
// malformed path.
std::optional<KeyLine> ParseKeyLine(std::string_view line);

struct ValueLine {
  std::string name;  // empty for "@"
  std::string data;  // the raw data bytes
};
// A line `"name"=DATA` or `@=DATA`, with any continuation lines already joined (see
// ContinuesOnNextLine).
std::optional<ValueLine> ParseValueLine(std::string_view line);

// True when `line` (one physical line) is the start or a middle piece of a hex value that
// goes on in the next line: it ends with "\" (trailing blanks aside) and either starts a hex
// value (`first` true) or is itself a piece of one (`first` false).
bool ContinuesOnNextLine(std::string_view line, bool first);

// True when `line` (one physical line) can be the next piece of a hex value: its first
// non-blank character is a hex digit. A blank line, a key, a value or a comment never is, so
// a "\" at the end of a value before one of those (or at the end of the file) leaves that
// value unreadable without swallowing the next line, whatever a writer adds after it.
bool IsContinuationPiece(std::string_view line);

// "[HIVE\PATH]". REQUIRES: IsStorableKeyPath(key_path).
std::string FormatKeyLine(Hive hive, std::string_view key_path);
// `"name"="text"` or `@="text"` for an empty name. REQUIRES: IsStorableText of both.
std::string FormatStringValueLine(std::string_view name, std::string_view text);

}  // namespace tessaly::platform
