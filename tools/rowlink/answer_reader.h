// Reads the text that ExecSQL returned: the rows of a result document in whichever of the
// server's three forms it came, or what kind of failure it reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::tools {

// How JSON writes a column's values: the pass-through form's schema types some columns.
enum class ValueKind { kText, kNumber, kBoolean };

struct ResultTable {
  std::vector<std::string> columns;
  std::vector<ValueKind> kinds;  // one per column
  // One value per column; nullopt is a null. The server's own writer writes a null and an
  // empty text alike; both are read as null.
  std::vector<std::vector<std::optional<std::string>>> rows;
};

enum class AnswerKind {
  kRows,             // a result document with rows, or without (an update, no match)
  kDatabaseFailure,  // the database refused the connection string or the SQL
  kServerFailure,    // another failure text of the server (a refusal by its policy, a
                     // result too large, "Unknown Error", a recordset it could not save)
  kLookupFailed,     // the component's own documents, in the order of the exchange
  kConnectFailed,
  kTlsFailed,    // the TLS session could not begin (the server was not verified); error: why
  kNothingSent,  // empty text: the request could not be sent
  kTimedOut,
  kNoAnswer,
  kCutOff,  // the answer ended before its end
};

struct Answer {
  AnswerKind kind = AnswerKind::kRows;
  // kDatabaseFailure: the database's descriptions, joined by "; "; kServerFailure: the
  // server's text. Both on one line.
  std::string error;
  ResultTable table;  // kRows only
};

// The converted form gives its columns in ascending order of name, and only those that
// are not null in some row; the pass-through form gives the real names in query order.
// Values are unescaped (entities, character references, CDATA sections).
//
// With kKindOnly the kind and the error are the same, but the table stays empty and the rows
// are only checked, one at a time: what the XML output needs, without holding the answer a
// second time.
enum class AnswerReading { kWithTable, kKindOnly };
Answer ReadAnswer(std::string_view text, AnswerReading reading = AnswerReading::kWithTable);

}  // namespace tessaly::tools
