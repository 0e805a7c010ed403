/*
 * Writes a result table as aligned text, CSV or JSON, each returned as one string. The aligned
 * form takes two passes: the first cleans the cells and finds column widths and alignment, the
 * second writes the lines. CSV and JSON are written in one pass. The aligned and JSON forms index
 * rows by column, so a row needs at least as many values as there are columns.
 */
#include "tools/rowlink/output_formats.h"

#include <cstdint>
#include <regex>

#include "platform/eventlog/json_text.h"

namespace tessaly::tools {
namespace {

// The code point of the UTF-8 sequence at text[*i], with *i moved behind it; a byte that
// starts no sequence counts as one character of its own.
std::uint32_t NextCodePoint(std::string_view text, std::size_t* i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(*i);
  // Bytes below 0xC0 are ASCII or stray continuation bytes and count alone. A sequence cut off by
  // the end of the text is also taken byte by byte, so nothing past the end is read.
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length == 1 || *i + length > text.size()) {
    ++*i;
    return lead;
  }
  // The mask keeps the payload bits of the lead byte, 0x0F for three bytes: E5 B1 B1 gives 5, then
  // 0x171, then 0x5C71, which is wide.
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (byte(*i + k) & 0x3F);
  *i += length;
  return code;
}

// East Asian wide and full-width characters take two terminal columns.
bool IsWide(std::uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) width += IsWide(NextCodePoint(text, &i)) ? 2 : 1;
  return width;
}

std::string Cell(const std::optional<std::string>& value) {
  std::string out = value.value_or("");
  // One byte is swapped for one blank, so CR LF shows as two blanks and the display width stays
  // the same.
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

bool LooksNumeric(std::string_view text) {
  // The whole text must match: "12", ".5" and "1e+20" do, an empty text and "inf" do not. Static,
  // so that the pattern is not compiled again for each cell.
  static const std::regex kNumber(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
  return std::regex_match(text.begin(), text.end(), kNumber);
}

void Pad(std::string& out, std::size_t count) { out.append(count, ' '); }

}  // namespace

std::string FormatTable(const ResultTable& table) {
  const std::size_t columns = table.columns.size();
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> widths(columns);
  // A column counts as numeric until a value says otherwise; nulls have no vote, so a missing
  // number does not move a column of numbers to the left.
  std::vector<bool> right(columns, true);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = DisplayWidth(table.columns[c]);
  bool any_value = false;
  for (const auto& row : table.rows) {
    auto& line = cells.emplace_back();
    for (std::size_t c = 0; c < columns; ++c) {
      line.push_back(Cell(row[c]));
      widths[c] = std::max(widths[c], DisplayWidth(line.back()));
      if (row[c]) {
        any_value = true;
        if (!LooksNumeric(*row[c])) right[c] = false;
      }
    }
  }
  if (!any_value) right.assign(columns, false);
  std::string out;
  // Trailing blanks are cut before the line feed, so a null in the last of several columns leaves
  // the line ending in "|". The line feed of the line before stops the cut.
  const auto write_line = [&](const std::vector<std::string>& values, bool header) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t gap = widths[c] - DisplayWidth(values[c]);
      out.append(c == 0 ? " " : " | ");
      if (header) {  // headers centred, as psql does
        // An odd gap puts the extra blank on the right: a gap of 3 gives one before and two after.
        Pad(out, gap / 2);
        out.append(values[c]);
        Pad(out, gap - gap / 2);
      } else if (right[c]) {
        Pad(out, gap);
        out.append(values[c]);
      } else {
        out.append(values[c]);
        if (c + 1 < columns) Pad(out, gap);
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out.push_back('\n');
  };
  if (columns > 0) {
    std::vector<std::string> header;
    for (const std::string& name : table.columns) header.push_back(Cell(name));
    write_line(header, true);
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out.push_back('+');
      out.append(widths[c] + 2, '-');
    }
    out.push_back('\n');
    for (const auto& line : cells) write_line(line, false);
  }
  const std::size_t n = table.rows.size();
  out.append("(").append(std::to_string(n)).append(n == 1 ? " row)\n" : " rows)\n");
  return out;
}

std::string FormatCsv(const ResultTable& table) {
  std::string out;
  // `quote_empty` keeps an empty text apart from a null: the text is written as "", the null as
  // nothing.
  const auto field = [&](std::string_view text, bool quote_empty) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos && !(text.empty() && quote_empty)) {
      out.append(text);
      return;
    }
    out.push_back('"');
    for (char c : text) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  };
  const auto line = [&](auto&& values) {
    bool first = true;
    for (const auto& value : values) {
      if (!first) out.push_back(',');
      first = false;
      // Column names are plain strings and row values optional ones, so the choice must fall at
      // compile time: the `else if` would not compile for a string.
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
        field(value, false);
      } else if (value) {
        field(*value, true);
      }
    }
    out.append("\r\n");
  };
  if (table.columns.empty()) return out;
  line(table.columns);
  for (const auto& row : table.rows) line(row);
  return out;
}

std::string FormatJson(const ResultTable& table, bool arrays) {
  // Stricter than the table's pattern, as JSON allows no leading plus, leading zeros or bare
  // point: "+1", "01" and ".5" are written as strings, like "inf".
  static const std::regex kJsonNumber(R"(-?(0|[1-9]\d*)(\.\d+)?([eE][-+]?\d+)?)");
  std::string out = "[";
  const auto value = [&](const std::optional<std::string>& text, ValueKind kind) {
    if (!text) {
      out.append("null");
    } else if (kind == ValueKind::kNumber && std::regex_match(*text, kJsonNumber)) {
      out.append(*text);
    } else if (kind == ValueKind::kBoolean && (*text == "True" || *text == "False")) {
      out.append(*text == "True" ? "true" : "false");
    } else {
      platform::AppendJsonString(out, *text);
    }
  };
  bool first_row = true;
  const auto begin_row = [&] {
    // The separator goes before a row, so no comma follows the last one; if `first_row` is still
    // true at the end, the array is empty and closes as "[]".
    out.append(first_row ? "\n  " : ",\n  ");
    first_row = false;
  };
  if (arrays && !table.columns.empty()) {
    begin_row();
    out.push_back('[');
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (c > 0) out.push_back(',');
      platform::AppendJsonString(out, table.columns[c]);
    }
    out.push_back(']');
  }
  for (const auto& row : table.rows) {
    begin_row();
    out.push_back(arrays ? '[' : '{');
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (c > 0) out.push_back(',');
      if (!arrays) {
        platform::AppendJsonString(out, table.columns[c]);
        out.push_back(':');
      }
      value(row[c], table.kinds[c]);
    }
    out.push_back(arrays ? ']' : '}');
  }
  out.append(first_row ? "]\n" : "\n]\n");
  return out;
}

}  // namespace tessaly::tools
