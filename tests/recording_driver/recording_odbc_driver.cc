// A test double of an ODBC driver: it records what the driver manager hands it and refuses to
// connect. Its SQLDriverConnect writes, to the file named by $TESSALY_RECORDING_DRIVER_FILE,
// the path of the library it was loaded from, a line feed, then the connection string exactly
// as received (its length as given, or up to its NUL), and fails with SQLSTATE 08001. Copies
// of the library under the file names of real drivers let a test see which driver the driver
// manager chose for a string as well as what it passed on.
//
// Only the calls the driver manager needs for a connect are here; the driver manager takes
// every other one as unsupported.

#include <dlfcn.h>
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// Every handle is a small block of its own; the driver keeps no state beyond the diagnostic
// of the last failed connect.
struct Handle {
  SQLSMALLINT type;
  bool failed_connect;
};

constexpr char kFailureState[] = "08001";
constexpr char kFailureText[] = "the recording driver never connects";

void WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, at, size);
    if (written <= 0) return;
    at += written;
    size -= static_cast<size_t>(written);
  }
}

void Record(const SQLCHAR* text, SQLSMALLINT length) {
  const char* file = getenv("TESSALY_RECORDING_DRIVER_FILE");
  if (file == nullptr) return;
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&Record), &self) != 0 && self.dli_fname != nullptr) {
    WriteAll(fd, self.dli_fname, strlen(self.dli_fname));
  }
  WriteAll(fd, "\n", 1);
  if (text != nullptr) {
    const size_t size = length == SQL_NTS ? strlen(reinterpret_cast<const char*>(text))
                                          : static_cast<size_t>(length < 0 ? 0 : length);
    WriteAll(fd, text, size);
  }
  close(fd);
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE, SQLHANDLE* result) {
  if (result == nullptr) return SQL_ERROR;
  Handle* handle = static_cast<Handle*>(calloc(1, sizeof(Handle)));
  if (handle == nullptr) return SQL_ERROR;
  handle->type = type;
  *result = handle;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT, SQLHANDLE handle) {
  free(handle);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR* in, SQLSMALLINT in_length,
                                   SQLCHAR* out, SQLSMALLINT, SQLSMALLINT* out_length,
                                   SQLUSMALLINT) {
  Record(in, in_length);
  if (out != nullptr) out[0] = '\0';
  if (out_length != nullptr) *out_length = 0;
  static_cast<Handle*>(dbc)->failed_connect = true;
  return SQL_ERROR;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                             SQLSMALLINT) {
  static_cast<Handle*>(dbc)->failed_connect = true;
  return SQL_ERROR;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT capacity,
                                SQLSMALLINT* length) {
  if (handle == nullptr || record != 1 || !static_cast<Handle*>(handle)->failed_connect) {
    return SQL_NO_DATA;
  }
  if (state != nullptr) memcpy(state, kFailureState, sizeof kFailureState);
  if (native != nullptr) *native = 0;
  const SQLSMALLINT size = static_cast<SQLSMALLINT>(sizeof kFailureText - 1);
  if (length != nullptr) *length = size;
  if (text != nullptr && capacity > 0) {
    const SQLSMALLINT copied = size < capacity ? size : static_cast<SQLSMALLINT>(capacity - 1);
    memcpy(text, kFailureText, static_cast<size_t>(copied));
    text[copied] = '\0';
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT,
                             SQLSMALLINT* length) {
  if (type == SQL_DRIVER_ODBC_VER && value != nullptr) {
    memcpy(value, "03.00", 6);
    if (length != nullptr) *length = 5;
    return SQL_SUCCESS;
  }
  return SQL_ERROR;
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  if (supported == nullptr) return SQL_ERROR;
  if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    memset(supported, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
    for (SQLUSMALLINT f : {SQL_API_SQLALLOCHANDLE, SQL_API_SQLFREEHANDLE, SQL_API_SQLSETENVATTR,
                           SQL_API_SQLSETCONNECTATTR, SQL_API_SQLDRIVERCONNECT, SQL_API_SQLCONNECT,
                           SQL_API_SQLDISCONNECT, SQL_API_SQLGETDIAGREC, SQL_API_SQLGETINFO,
                           SQL_API_SQLGETFUNCTIONS}) {
      supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xF));
    }
    return SQL_SUCCESS;
  }
  *supported = SQL_FALSE;
  return SQL_SUCCESS;
}

}  // extern "C"
