#pragma once

// The failure text of a database operation, made from the connection's provider diagnostics.

#include <memory>
#include <string>

#include "platform/database/database.h"

namespace tessaly::server {

// kAdoErrorPrefix ("ADO Error. Description: ", trailing blank included), then:
//   - for an empty `connection`: kNullConnection;
//   - otherwise " Description: " + the Description (UTF-8) of each of the connection's Errors,
//     in order; when the collection, its count, an error or a description cannot be read,
//     " Unknown Error" after what was gathered, and the walk stops.
// So one diagnostic D gives "ADO Error. Description:  Description: D" (two blanks between the
// first "Description:" and the second), and none gives the prefix alone. The text is raw:
// the caller escapes it for the document. Throws only std::bad_alloc.
std::string AdoErrorText(const std::shared_ptr<platform::Connection>& connection);

}  // namespace tessaly::server
