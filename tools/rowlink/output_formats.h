// The ways rowlink writes the rows of an answer for people and scripts.
#pragma once

#include <string>

#include "tools/rowlink/answer_reader.h"

namespace tessaly::tools {

// Aligned columns under a header line and a rule, and a "(N rows)" footer: each column as
// wide as its widest value (East Asian wide characters count two), numbers aligned right.
// A null is empty; line breaks and tabs inside a value are shown as blanks. An answer
// without columns gives only the footer.
std::string FormatTable(const ResultTable& table);

// RFC 4180: a header line of the column names, one line per row, CRLF line ends; a field
// with a comma, a double quote, CR or LF is quoted, its quotes doubled. A null is an empty
// field; an empty text (which only the pass-through form tells from a null) is "".
std::string FormatCsv(const ResultTable& table);

// An array of objects, one per row, with the column names as keys in column order; with
// `arrays`, an array of arrays whose first array holds the column names. A null is null;
// the pass-through form's numbers and truth values are written as JSON numbers and
// booleans, every other value as a string. Ends with a line feed.
std::string FormatJson(const ResultTable& table, bool arrays);

}  // namespace tessaly::tools
