#pragma once

#include <string>
#include <string_view>

#include "protocol/request_writer.h"

namespace tessaly::testing {

// A request document exactly as the client writes it, with `sql` escaped by the caller (so
// that a test can also send texts the writer would have escaped).
inline std::string RequestDocument(std::string_view connection_string, std::string_view sql) {
  return protocol::BuildRequestDocument(connection_string, sql);
}

}  // namespace tessaly::testing
