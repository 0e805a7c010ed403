#pragma once

// The fixed pieces of the result document that the server answers every SQL request with,
// and the complete fixed documents built from them. Every text here is part of the wire
// format and must stay byte for byte as it is; line breaks are "\r\n" pairs.
//
// Three forms exist: the standard form (own writer, empty success, the executor's failures;
// prolog kProlog), the converted form (rows taken from the persisted recordset XML; prolog
// kConvertedProlog, with a blank before "?>") and the pass-through form (the persisted XML
// itself, nothing of these pieces).

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tessaly::sql {
namespace internal {

// The concatenation of `Parts`, made at compile time so that each fixed document is spelled
// once, as its pieces.
template <const std::string_view&... Parts>
struct Joined {
  static constexpr auto kStorage = [] {
    std::array<char, (Parts.size() + ... + 0) + 1> chars{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...}) {
      for (char c : part) chars[at++] = c;
    }
    return chars;
  }();
  static constexpr std::string_view kText{kStorage.data(), kStorage.size() - 1};
};

}  // namespace internal

// Prologs.
inline constexpr std::string_view kProlog = "<?xml version=\"1.0\"?>\r\n";
inline constexpr std::string_view kConvertedProlog = "<?xml version=\"1.0\" ?>\r\n";

// The document element and its rows.
inline constexpr std::string_view kSuccessOpen = "<result state=\"success\">\r\n";
inline constexpr std::string_view kResultClose = "</result>\r\n";
inline constexpr std::string_view kRowOpen = "<row>\r\n";
inline constexpr std::string_view kRowClose = "</row>\r\n";
// A named column is kNamedColumnOpen + name + kNamedColumnOpenEnd + value + kColumnClose.
inline constexpr std::string_view kNamedColumnOpen = "<column name=\"";
inline constexpr std::string_view kNamedColumnOpenEnd = "\">";
inline constexpr std::string_view kColumnOpen = "<column>";
inline constexpr std::string_view kColumnClose = "</column>\r\n";

// A failure: kFailureOpen + error text + kFailureClose.
inline constexpr std::string_view kFailureOpen = "<result state=\"failure\">\r\n<error>";
inline constexpr std::string_view kFailureClose = "</error>\r\n</result>\r\n";

// Error texts.
inline constexpr std::string_view kUnknownError = "Unknown Error";
inline constexpr std::string_view kUnknownException = "Unknown exception";
// Every database failure text starts with kAdoErrorPrefix (trailing blank included).
inline constexpr std::string_view kAdoErrorPrefix = "ADO Error. Description: ";
inline constexpr std::string_view kNullConnection = "NULL Connection";

// Bodies: the `result` element alone, as the executor appends them behind kProlog.
inline constexpr std::string_view kEmptySuccessBody =
    internal::Joined<kSuccessOpen, kResultClose>::kText;
inline constexpr std::string_view kUnknownErrorBody =
    internal::Joined<kFailureOpen, kUnknownError, kFailureClose>::kText;
inline constexpr std::string_view kUnknownExceptionBody =
    internal::Joined<kFailureOpen, kUnknownException, kFailureClose>::kText;

// Complete documents.
inline constexpr std::string_view kEmptySuccessDocument =
    internal::Joined<kProlog, kEmptySuccessBody>::kText;
inline constexpr std::string_view kUnknownErrorDocument =
    internal::Joined<kProlog, kUnknownErrorBody>::kText;
inline constexpr std::string_view kNullConnectionDocument =
    internal::Joined<kProlog, kFailureOpen, kAdoErrorPrefix, kNullConnection, kFailureClose>::kText;
// The converted form when the persisted text cannot be parsed, or cannot be converted.
inline constexpr std::string_view kConversionFailureDocument =
    internal::Joined<kConvertedProlog, kUnknownExceptionBody>::kText;
// The converted form when the persisted text holds no record.
inline constexpr std::string_view kConvertedEmptySuccessDocument =
    internal::Joined<kConvertedProlog, kEmptySuccessBody>::kText;

// Thrown by a writer whose document would grow beyond the bytes it was allowed, before it
// spends the memory; the executor answers with the failure of ResultTooLargeText.
class ResultTooLarge : public std::exception {
 public:
  const char* what() const noexcept override { return "the result exceeds its bound"; }
};

// The error text of a result larger than MaxResultBytes, `max_bytes`:
// "Result exceeds MaxResultBytes (<max_bytes> bytes)".
std::string ResultTooLargeText(std::uint64_t max_bytes);

// Appends kFailureOpen, `error_text` with "&", "<" and ">" escaped (so that a database
// message such as `near "<": syntax error` keeps the document well-formed), kFailureClose.
void AppendFailure(std::string& document, std::string_view error_text);

// Appends kNamedColumnOpen, `name` escaped for a double-quoted attribute ("&", "<", ">" and
// the double quote), kNamedColumnOpenEnd. A field alias can therefore neither break the
// document nor forge elements.
void AppendNamedColumnOpen(std::string& document, std::string_view name);

}  // namespace tessaly::sql
