#include "tools/rowlink/answer_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/eventlog/json_text.h"
#include "protocol/client_failure_documents.h"
#include "xml/xml_parser.h"

namespace tessaly::tools {
namespace {

constexpr std::string_view kStandardProlog = "<?xml version=\"1.0\"?>\r\n";
constexpr std::string_view kConvertedProlog = "<?xml version=\"1.0\" ?>\r\n";
constexpr std::string_view kSuccessOpening = "<result state=\"success\">\r\n";
constexpr std::string_view kFailureOpening = "<result state=\"failure\">\r\n<error>";
constexpr std::string_view kErrorClosing = "</error>";
constexpr std::string_view kResultClosing = "</result>";
constexpr std::string_view kDatabaseErrorHead = "ADO Error. Description: ";
constexpr std::string_view kDescription = " Description: ";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// Resolves the five predefined entities and character references, each once; anything else
// after "&" stays as it is.
std::string UnescapeXml(std::string_view text) {
  static const std::map<std::string_view, char> kEntities = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    out.append(text.substr(0, amp));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp);
    const std::size_t semicolon = text.find(';');
    const std::string_view name =
        semicolon == std::string_view::npos ? "" : text.substr(1, semicolon - 1);
    if (const auto entity = kEntities.find(name); entity != kEntities.end()) {
      out.push_back(entity->second);
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        out.push_back('&');
        text.remove_prefix(1);
        continue;
      }
      platform::AppendUtf8(out, code);
    } else {
      out.push_back('&');
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(semicolon + 1);
  }
  return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A value of the server's own writer: a CDATA section (whose "]]>" the server wrote as
// "]]&gt;") or text with "&", "<", ">" escaped. Empty is a null.
std::optional<std::string> OwnWriterValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.starts_with(kCdataOpen) && text.size() >= kCdataOpen.size() + kCdataClose.size() &&
      text.substr(text.size() - kCdataClose.size()) == kCdataClose) {
    text = text.substr(kCdataOpen.size(), text.size() - kCdataOpen.size() - kCdataClose.size());
    return ReplaceAll(std::string(text), "]]&gt;", "]]>");
  }
  std::string out = ReplaceAll(std::string(text), "&lt;", "<");
  out = ReplaceAll(std::move(out), "&gt;", ">");
  return ReplaceAll(std::move(out), "&amp;", "&");
}

// Where `tag` first stands in `text` from `from` on, or npos. The values between tags are
// short, so each search is a few 16-byte looks for the tag's first byte, made inline, and a
// compare of a length known here.
template <std::size_t N>
std::size_t FindTag(std::string_view text, const char (&tag)[N], std::size_t from = 0) {
  constexpr std::size_t kLength = N - 1;
  const char* const data = text.data();
  const std::size_t last = text.size() < kLength ? 0 : text.size() - kLength + 1;
  std::size_t at = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(tag[0]);
  for (; at + 16 <= last; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    for (unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, first)));
         hits != 0; hits &= hits - 1) {
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(hits));
      if (std::memcmp(data + candidate, tag, kLength) == 0) return candidate;
    }
  }
#endif
  for (; at < last; ++at) {
    if (data[at] == tag[0] && std::memcmp(data + at, tag, kLength) == 0) return at;
  }
  return std::string_view::npos;
}

struct RawColumn {
  std::optional<std::string_view> name;
  std::string_view value;
};
using RawRow = std::vector<RawColumn>;

// Hands the rows of the two row forms in `body`, the text behind the success opening, to
// `rows` column by column: rows.Column(name, value) for each column (name nullopt for a
// bare one) and rows.RowEnd() after each row's last, which returns false to refuse the row.
// False when the text is cut off or malformed, or a row was refused. A name stands
// unescaped up to the first "\">"; a value up to the next "</column>\r\n", or a CDATA
// section up to its first "]]>".
template <typename Rows>
bool ScanRows(std::string_view body, Rows& rows) {
  constexpr std::string_view kRow = "<row>\r\n", kRowEnd = "</row>\r\n";
  constexpr std::string_view kNamed = "<column name=\"", kBare = "<column>";
  constexpr char kNameEnd[] = "\">", kColumnEnd[] = "</column>\r\n";
  for (;;) {
    if (body.starts_with(kResultClosing)) return true;
    if (!body.starts_with(kRow)) return false;
    body.remove_prefix(kRow.size());
    while (!body.starts_with(kRowEnd)) {
      std::optional<std::string_view> name;
      if (body.starts_with(kNamed)) {
        body.remove_prefix(kNamed.size());
        const std::size_t end = FindTag(body, kNameEnd);
        if (end == std::string_view::npos) return false;
        name = body.substr(0, end);
        body.remove_prefix(end + 2);
      } else if (body.starts_with(kBare)) {
        body.remove_prefix(kBare.size());
      } else {
        return false;
      }
      std::size_t search_from = 0;
      if (body.starts_with(kCdataOpen)) {
        const std::size_t close = body.find(kCdataClose, kCdataOpen.size());
        if (close == std::string_view::npos) return false;
        search_from = close + kCdataClose.size();
      }
      const std::size_t end = FindTag(body, kColumnEnd, search_from);
      if (end == std::string_view::npos) return false;
      rows.Column(name, body.substr(0, end));
      body.remove_prefix(end + std::size(kColumnEnd) - 1);
    }
    body.remove_prefix(kRowEnd.size());
    if (!rows.RowEnd()) return false;
  }
}

// The rows of the two row forms; nullopt when the text is cut off or malformed.
std::optional<std::vector<RawRow>> ReadRows(std::string_view body) {
  struct Collected {
    std::vector<RawRow> rows{1};  // the last one is being read
    void Column(std::optional<std::string_view> name, std::string_view value) {
      rows.back().push_back({name, value});
    }
    bool RowEnd() {
      rows.emplace_back();
      return true;
    }
  } collected;
  if (!ScanRows(body, collected)) return std::nullopt;
  collected.rows.pop_back();
  return std::move(collected.rows);
}

// Whether the rows make a table (OwnWriterTable or ConvertedTable would give one), checked
// column by column without holding them: the own writer's rows all have the first row's
// number of columns, the converted form's columns all have names.
bool RowsMakeATable(std::string_view body, bool converted) {
  struct Check {
    explicit Check(bool converted_form) : converted(converted_form) {}
    const bool converted;
    std::size_t columns = 0;  // of the first row, once it is counted
    bool counted = false;
    std::size_t in_row = 0;
    bool named = true;
    void Column(std::optional<std::string_view> name, std::string_view) {
      ++in_row;
      named = named && name.has_value();
    }
    bool RowEnd() {
      if (!counted) {
        columns = in_row;
        counted = true;
      }
      const bool fits = converted ? named : in_row == columns;
      in_row = 0;
      return fits;
    }
  } check(converted);
  return ScanRows(body, check);
}

std::optional<ResultTable> OwnWriterTable(const std::vector<RawRow>& rows) {
  ResultTable table;
  if (rows.empty()) return table;
  // The server escapes "&", "<", ">" and the double quote in a name.
  for (const RawColumn& column : rows[0]) {
    table.columns.push_back(UnescapeXml(column.name.value_or("")));
  }
  table.kinds.assign(table.columns.size(), ValueKind::kText);
  for (const RawRow& raw : rows) {
    if (raw.size() != table.columns.size()) return std::nullopt;
    auto& row = table.rows.emplace_back();
    for (const RawColumn& column : raw) row.push_back(OwnWriterValue(column.value));
  }
  return table;
}

std::optional<ResultTable> ConvertedTable(const std::vector<RawRow>& rows) {
  std::set<std::string> names;
  for (const RawRow& row : rows) {
    for (const RawColumn& column : row) {
      if (!column.name) return std::nullopt;
      names.emplace(*column.name);
    }
  }
  ResultTable table;
  table.columns.assign(names.begin(), names.end());
  table.kinds.assign(table.columns.size(), ValueKind::kText);
  for (const RawRow& raw : rows) {
    auto& row = table.rows.emplace_back(table.columns.size());
    for (const RawColumn& column : raw) {
      const auto at = std::lower_bound(table.columns.begin(), table.columns.end(), *column.name);
      row[at - table.columns.begin()] = UnescapeXml(column.value);
    }
  }
  return table;
}

const xml::XmlNode* Child(const xml::XmlNode& parent, std::string_view name) {
  for (const auto& child : parent.children()) {
    if (child && child->name() == name) return child.get();
  }
  return nullptr;
}

std::optional<std::string> Attribute(const xml::XmlNode& node, std::string_view name) {
  const auto at = node.attributes().find(name);
  if (at == node.attributes().end()) return std::nullopt;
  return UnescapeXml(at->second);
}

ValueKind KindOfDataType(std::string_view type) {
  static const std::set<std::string_view> kNumbers = {
      "i1", "i2", "i4", "i8", "int", "ui1", "ui2", "ui4", "ui8", "number", "r4", "r8", "float"};
  if (type == "boolean") return ValueKind::kBoolean;
  return kNumbers.count(type) > 0 ? ValueKind::kNumber : ValueKind::kText;
}

// The pass-through form: the persisted recordset with its schema, read with the server's
// own parser. nullopt when the text is not one.
std::optional<ResultTable> PersistedTable(std::string_view text) {
  xml::XmlParser parser;
  std::unique_ptr<xml::XmlNode> root;
  try {
    root = parser.Parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!root || !parser.errorText().empty()) return std::nullopt;
  const xml::XmlNode* schema = Child(*root, "s:Schema");
  const xml::XmlNode* element_type = schema ? Child(*schema, "s:ElementType") : nullptr;
  const xml::XmlNode* data = Child(*root, "rs:data");
  if (element_type == nullptr || data == nullptr) return std::nullopt;
  ResultTable table;
  std::vector<std::string> attributes;
  for (const auto& field : element_type->children()) {
    if (!field || field->name() != "s:AttributeType") continue;
    const std::string attribute = Attribute(*field, "name").value_or("");
    attributes.push_back(attribute);
    table.columns.push_back(Attribute(*field, "rs:name").value_or(attribute));
    const xml::XmlNode* datatype = Child(*field, "s:datatype");
    table.kinds.push_back(
        KindOfDataType(datatype ? Attribute(*datatype, "dt:type").value_or("") : ""));
  }
  for (const auto& record : data->children()) {
    if (!record || record->name() != "z:row") continue;
    auto& row = table.rows.emplace_back();
    for (const std::string& attribute : attributes) row.push_back(Attribute(*record, attribute));
  }
  return table;
}

// Whether PersistedTable would read a table from `text`, without holding its records: the
// parser hands the records over and they are dropped. That leaves every element the check
// looks at in place, unless the top element is itself the one whose children are handed over;
// then the whole text is read as PersistedTable reads it.
bool IsPersistedTable(std::string_view text) {
  xml::XmlParser parser;
  parser.HandOverChildrenOf("rs:data", [](std::unique_ptr<xml::XmlNode>) {});
  std::unique_ptr<xml::XmlNode> root;
  try {
    root = parser.Parse(text);
  } catch (const std::exception&) {
    return false;
  }
  if (!root || !parser.errorText().empty()) return false;
  if (xml::MatchesComparisonForm(xml::ComparisonForm("rs:data"), root->name())) {
    return PersistedTable(text).has_value();
  }
  const xml::XmlNode* schema = Child(*root, "s:Schema");
  return schema != nullptr && Child(*schema, "s:ElementType") != nullptr &&
         Child(*root, "rs:data") != nullptr;
}

// The descriptions of a database failure, without the fixed words around them.
std::string DatabaseErrorText(std::string_view error) {
  error.remove_prefix(kDatabaseErrorHead.size());
  std::string out;
  while (!error.empty()) {
    if (error.starts_with(kDescription)) error.remove_prefix(kDescription.size());
    const std::size_t next = error.find(kDescription);
    if (!out.empty()) out.append("; ");
    out.append(error.substr(0, next));
    if (next == std::string_view::npos) break;
    error.remove_prefix(next);
  }
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out.push_back(c == '\n' || c == '\t' ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The reason in the component's TLS failure document, or empty for any other text.
std::string_view TlsFailureReason(std::string_view text) {
  constexpr std::string_view kOpening = "<result status=\"failure\">\r\n<error>";
  constexpr std::string_view kClosing = "</error>\r\n</result>\r\n";
  if (!text.starts_with(protocol::kXmlDeclaration)) return {};
  text.remove_prefix(protocol::kXmlDeclaration.size());
  if (!text.starts_with(kOpening) || !text.ends_with(kClosing)) return {};
  text = text.substr(kOpening.size(), text.size() - kOpening.size() - kClosing.size());
  if (!text.starts_with(protocol::kTlsFailurePrefix)) return {};
  return text.substr(protocol::kTlsFailurePrefix.size());
}

}  // namespace

Answer ReadAnswer(std::string_view text, AnswerReading reading) {
  const bool with_table = reading == AnswerReading::kWithTable;
  using protocol::kXmlDeclaration;
  Answer answer;
  const auto is_local = [&](std::string_view document, bool after_declaration) {
    return after_declaration ? text.size() == kXmlDeclaration.size() + document.size() &&
                                   text.starts_with(kXmlDeclaration) &&
                                   text.substr(kXmlDeclaration.size()) == document
                             : text == document;
  };
  if (text.empty()) {
    answer.kind = AnswerKind::kNothingSent;
  } else if (is_local(protocol::kLookupFailedDocument, true)) {
    answer.kind = AnswerKind::kLookupFailed;
  } else if (is_local(protocol::kConnectFailedDocument, true)) {
    answer.kind = AnswerKind::kConnectFailed;
  } else if (const std::string_view tls = TlsFailureReason(text); !tls.empty()) {
    answer.kind = AnswerKind::kTlsFailed;
    answer.error = OneLine(UnescapeXml(tls));
  } else if (is_local(protocol::kTimeoutDocument, false)) {
    answer.kind = AnswerKind::kTimedOut;
  } else if (is_local(protocol::kNoAnswerDocument, false)) {
    answer.kind = AnswerKind::kNoAnswer;
  } else if (text.starts_with(kStandardProlog) || text.starts_with(kConvertedProlog)) {
    const bool converted = text.starts_with(kConvertedProlog);
    const std::string_view body =
        text.substr(converted ? kConvertedProlog.size() : kStandardProlog.size());
    if (body.starts_with(kFailureOpening)) {
      const std::string_view rest = body.substr(kFailureOpening.size());
      const std::size_t end = rest.rfind(kErrorClosing);
      const std::string error =
          end == std::string_view::npos ? "" : UnescapeXml(rest.substr(0, end));
      if (end == std::string_view::npos) {
        answer.kind = AnswerKind::kCutOff;
      } else if (error.starts_with(kDatabaseErrorHead)) {
        answer.kind = AnswerKind::kDatabaseFailure;
        answer.error = OneLine(DatabaseErrorText(error));
      } else {
        answer.kind = AnswerKind::kServerFailure;
        answer.error = OneLine(error);
      }
    } else {
      std::optional<ResultTable> table;
      bool rows_read = false;
      if (body.starts_with(kSuccessOpening)) {
        const std::string_view rows_text = body.substr(kSuccessOpening.size());
        if (!with_table) {
          rows_read = RowsMakeATable(rows_text, converted);
        } else if (std::optional<std::vector<RawRow>> rows = ReadRows(rows_text)) {
          table = converted ? ConvertedTable(*rows) : OwnWriterTable(*rows);
          rows_read = table.has_value();
        }
      }
      if (!rows_read) {
        answer.kind = AnswerKind::kCutOff;
      } else if (table) {
        answer.table = std::move(*table);
      }
    }
  } else if (!with_table && IsPersistedTable(text)) {
    // The rows of a table, not read.
  } else if (std::optional<ResultTable> table = with_table ? PersistedTable(text) : std::nullopt) {
    answer.table = std::move(*table);
  } else if (text.starts_with("<xml")) {
    answer.kind = AnswerKind::kCutOff;
  } else {
    // The pass-through form's texts for a recordset the server could not save or read back.
    answer.kind = AnswerKind::kServerFailure;
    answer.error = OneLine(text);
  }
  return answer;
}

}  // namespace tessaly::tools
