#include "server/sql/persist/msdtd_to_our_dtd.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "server/diagnostics/log_diagnostic.h"
#include "server/sql/document/pieced_text.h"
#include "server/sql/document/result_document.h"
#include "xml/xml_node.h"
#include "xml/xml_parser.h"

namespace tessaly::sql {
namespace {

constexpr std::string_view kDataElementName = "rs:data";

bool HasChildElement(const xml::XmlNode& node) {
  for (const auto& child : node.children()) {
    if (child != nullptr) return true;
  }
  return false;
}

// The size of the rows AppendRows writes, names taken unescaped (escaping is rare here: the
// persisted form writes XML names), so that the output is allocated once.
std::size_t RowsSize(const xml::XmlNode& data) {
  std::size_t size = kSuccessOpen.size() + kResultClose.size();
  constexpr std::size_t kColumnMarkup =
      kNamedColumnOpen.size() + kNamedColumnOpenEnd.size() + kColumnClose.size();
  for (const auto& record : data.children()) {
    if (record == nullptr) continue;
    size += kRowOpen.size() + kRowClose.size();
    for (const auto& [name, value] : record->attributes()) {
      size += kColumnMarkup + name.size() + value.size();
    }
  }
  return size;
}

void AppendRow(std::string& out, const xml::XmlNode& record) {
  out.append(kRowOpen);
  for (const auto& [name, value] : record.attributes()) {
    AppendNamedColumnOpen(out, name);
    out.append(value);
    out.append(kColumnClose);
  }
  out.append(kRowClose);
}

void AppendRows(std::string& out, const xml::XmlNode& data, std::size_t max_bytes) {
  const std::size_t size = out.size() + RowsSize(data);
  if (max_bytes != 0 && size > max_bytes) throw ResultTooLarge();
  out.reserve(size);
  out.append(kSuccessOpen);
  for (const auto& record : data.children()) {
    if (record != nullptr) AppendRow(out, *record);
  }
  out.append(kResultClose);
}

// The conversion made while the text is parsed: each record of the data element becomes its
// row as soon as the parser has read it, so that the records are never held as a tree.
// Nothing when the parse was not clean (see XmlParser::HandOverChildrenOf), and the tree's
// conversion has to decide.
std::optional<PiecedText> ConvertWhileParsing(std::string_view persisted, std::size_t max_bytes) {
  PiecedText out;
  out.Append(kConvertedProlog);
  out.Append(kSuccessOpen);
  bool any_record = false;
  bool too_large = false;  // decided once the parse has shown itself clean
  xml::XmlParser parser;
  parser.HandOverChildrenOf(kDataElementName, [&](std::unique_ptr<xml::XmlNode> record) {
    any_record = true;
    if (too_large) return;
    AppendRow(out.Tail(), *record);
    too_large = max_bytes != 0 && out.size() + kResultClose.size() > max_bytes;
  });
  std::unique_ptr<xml::XmlNode> top;
  try {
    top = parser.Parse(persisted);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
  if (top == nullptr || !parser.errorText().empty() || parser.dropped_elements() != 0) {
    return std::nullopt;
  }
  if (too_large) throw ResultTooLarge();
  if (!any_record) return PiecedText(kConvertedEmptySuccessDocument);
  out.Append(kResultClose);
  return out;
}

// Null when `persisted` yields no top element, whatever the parser's error text says.
std::unique_ptr<xml::XmlNode> ParseTopElement(std::string_view persisted) noexcept {
  try {
    return xml::XmlParser().Parse(persisted);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

PiecedText MSDTDToOurDTD(std::string_view persisted, const server::Diagnostics& diagnostics,
                         std::size_t max_bytes) {
  try {
    std::optional<PiecedText> converted = ConvertWhileParsing(persisted, max_bytes);
    if (converted) return std::move(*converted);
  } catch (const ResultTooLarge&) {
    throw;
  } catch (...) {
    // The tree's conversion below meets the failure again and answers it.
  }
  std::unique_ptr<xml::XmlNode> top = ParseTopElement(persisted);
  try {
    if (top == nullptr) {
      diagnostics.LogDiagnostic(kConversionParseFailureReport, server::kLevelWarning);
      return PiecedText(kConversionFailureDocument);
    }
    const xml::XmlNode* data = xml::FindChildByName(kDataElementName, top.get());
    if (data == nullptr || !HasChildElement(*data)) {
      return PiecedText(kConvertedEmptySuccessDocument);
    }
    std::string out(kConvertedProlog);
    AppendRows(out, *data, max_bytes);
    return PiecedText(std::move(out));
  } catch (const ResultTooLarge&) {
    throw;
  } catch (...) {
    diagnostics.LogDiagnostic(kConversionFailureReport, server::kLevelWarning);
    try {
      return PiecedText(kConversionFailureDocument);
    } catch (...) {
      return {};
    }
  }
}

}  // namespace tessaly::sql
