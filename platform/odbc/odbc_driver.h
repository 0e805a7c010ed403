#pragma once

// What the ODBC binding knows of the drivers it connects through: one table of what each known
// driver needs (the connect turn) and offers (a session reset for reusing a connection).

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc/odbc_call.h"

namespace tessaly::platform {

// How a driver's session is put back to the state of a fresh connection.
enum class SessionReset {
  kNone,      // no reset known: temporary tables, session variables and the like survive
  kStatement  // the statements `reset_sql`, in order (e.g. ROLLBACK, DISCARD ALL)
};

struct DriverTraits {
  // The driver library's file name, without its folder ("psqlodbcw.so").
  std::string_view library;
  // The driver changes process-wide state while it connects (psqlODBC sets LC_CTYPE from the
  // environment), so its connects take the connect turn one at a time.
  bool needs_connect_turn = false;
  SessionReset reset = SessionReset::kNone;
  std::array<std::u16string_view, 2> reset_sql{};
  // A kept connection idle for longer than this answers a check query before it is reused.
  // psqlODBC's SQL_ATTR_CONNECTION_DEAD only tells what the driver has already seen, not a
  // backend that ended while the connection was idle, so its connections are always checked.
  std::chrono::seconds check_after_idle{30};
  // The driver's texts go to it and come from it as UTF-8 through the narrow calls
  // (TextCalls::kNarrowUtf8). Either it offers only those, and the wide calls would go through
  // the driver manager's UCS-2 conversion (the SQLite drivers, psqlODBC's ANSI build), or its
  // narrow calls pass UTF-8 as it is while a connection opened through the wide calls has
  // every character value converted to the thread's locale on its way out (psqlODBC's Unicode
  // build runs each SQL_C_CHAR value through wcstombs then).
  bool narrow_utf8 = false;
  // The driver makes a floating value's binary double (SQL_C_DOUBLE) from the very text it
  // gives as SQL_C_CHAR, so the binary read adds nothing to the text: the binding reads the
  // text alone. (The SQLite driver keeps each value as text of 15 significant digits.)
  bool doubles_from_text = false;
};

// True when every driver of `libraries` (Connection::SetDriverLibrary) is one of the table whose
// binary doubles come from its text (DriverTraits::doubles_from_text); false for an empty list, a
// driver the table does not know, or a name that cannot be resolved.
bool DoublesFromTextOfDrivers(const std::vector<std::string>& libraries);

// The traits of the driver whose library file is `library` (with or without a folder), or
// null for a driver the table does not know.
const DriverTraits* FindDriverTraits(std::string_view library);

// How texts cross to the drivers of `libraries` (Connection::SetDriverLibrary): narrow UTF-8 when
// every one is a driver of the table with DriverTraits::narrow_utf8; wide otherwise, as a driver
// the table does not know, or a name that cannot be resolved, may have the wide calls.
TextCalls TextCallsOfDrivers(const std::vector<std::string>& libraries);

// The library file names (without folder) of the drivers in the table that have a session
// reset: the default of the pool's driver list.
std::vector<std::string_view> DriversWithSessionReset();

// The file name part of a path ("/usr/lib/x/psqlodbcw.so" -> "psqlodbcw.so").
std::string_view LibraryFileName(std::string_view path);

}  // namespace tessaly::platform
