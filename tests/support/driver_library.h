#pragma once

// The driver library a test's connection string leads to, for tests that run the executor or
// the database binding without the connection policy in front of them.

#include <string>
#include <string_view>

namespace tessaly::testing {

// The file name of the driver library `connection_string` leads to in the ODBC configuration
// in force, resolved as the connection policy resolves it ("" when it names none).
std::string DriverLibraryOf(std::string_view connection_string);

}  // namespace tessaly::testing
