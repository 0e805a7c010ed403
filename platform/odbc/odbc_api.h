#pragma once

// The ODBC entry points of the binding, reached through one table of function pointers, so
// that a test can make the real driver fail at a chosen call (a fetch failing on the second
// row, a failing SQLGetData piece) while every other call is the driver's own.
//
// The inline functions below carry the names of the ODBC calls inside tessaly::platform, where
// they hide the driver manager's: an unqualified SQLFetch(...) in the binding's code goes
// through the table in use. The binding includes this header through odbc_call.h.

#include <sql.h>
#include <sqlext.h>

namespace tessaly::platform {

struct OdbcApi {
  decltype(&::SQLAllocHandle) AllocHandle;
  decltype(&::SQLFreeHandle) FreeHandle;
  decltype(&::SQLSetEnvAttr) SetEnvAttr;
  decltype(&::SQLSetConnectAttr) SetConnectAttr;
  decltype(&::SQLGetConnectAttr) GetConnectAttr;
  decltype(&::SQLDriverConnectW) DriverConnectW;
  decltype(&::SQLDriverConnect) DriverConnect;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLSetStmtAttr) SetStmtAttr;
  decltype(&::SQLExecDirectW) ExecDirectW;
  decltype(&::SQLExecDirect) ExecDirect;
  decltype(&::SQLNumResultCols) NumResultCols;
  decltype(&::SQLDescribeColW) DescribeColW;
  decltype(&::SQLDescribeCol) DescribeCol;
  decltype(&::SQLColAttributeW) ColAttributeW;
  decltype(&::SQLColAttribute) ColAttribute;
  decltype(&::SQLFetch) Fetch;
  decltype(&::SQLGetData) GetData;
  decltype(&::SQLFreeStmt) FreeStmt;
  decltype(&::SQLEndTran) EndTran;
  decltype(&::SQLCancel) Cancel;
  decltype(&::SQLGetDiagRecW) GetDiagRecW;
  decltype(&::SQLGetDiagRec) GetDiagRec;
};

// The driver manager's own functions.
const OdbcApi& DriverManagerOdbcApi();

// The table the binding calls through: the driver manager's unless a ScopedOdbcApi stands.
const OdbcApi& CurrentOdbcApi();

// Puts `api` in use for the object's lifetime, then the table before it again. For tests: the
// change applies to every thread at once, so make it while no ODBC call runs. `api` must
// outlive the object.
class ScopedOdbcApi {
 public:
  explicit ScopedOdbcApi(const OdbcApi& api);
  ~ScopedOdbcApi();
  ScopedOdbcApi(const ScopedOdbcApi&) = delete;
  ScopedOdbcApi& operator=(const ScopedOdbcApi&) = delete;

 private:
  const OdbcApi* previous_;
};

inline SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  return CurrentOdbcApi().AllocHandle(type, input, output);
}
inline SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  return CurrentOdbcApi().FreeHandle(type, handle);
}
inline SQLRETURN SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                               SQLINTEGER length) {
  return CurrentOdbcApi().SetEnvAttr(env, attribute, value, length);
}
inline SQLRETURN SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                   SQLINTEGER length) {
  return CurrentOdbcApi().SetConnectAttr(dbc, attribute, value, length);
}
inline SQLRETURN SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                   SQLINTEGER capacity, SQLINTEGER* length) {
  return CurrentOdbcApi().GetConnectAttr(dbc, attribute, value, capacity, length);
}
inline SQLRETURN SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT in_length,
                                   SQLWCHAR* out, SQLSMALLINT out_capacity, SQLSMALLINT* out_length,
                                   SQLUSMALLINT completion) {
  return CurrentOdbcApi().DriverConnectW(dbc, window, in, in_length, out, out_capacity, out_length,
                                         completion);
}
inline SQLRETURN SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_length,
                                  SQLCHAR* out, SQLSMALLINT out_capacity, SQLSMALLINT* out_length,
                                  SQLUSMALLINT completion) {
  return CurrentOdbcApi().DriverConnect(dbc, window, in, in_length, out, out_capacity, out_length,
                                        completion);
}
inline SQLRETURN SQLDisconnect(SQLHDBC dbc) { return CurrentOdbcApi().Disconnect(dbc); }
inline SQLRETURN SQLSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER length) {
  return CurrentOdbcApi().SetStmtAttr(statement, attribute, value, length);
}
inline SQLRETURN SQLExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  return CurrentOdbcApi().ExecDirectW(statement, text, length);
}
inline SQLRETURN SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  return CurrentOdbcApi().ExecDirect(statement, text, length);
}
inline SQLRETURN SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  return CurrentOdbcApi().NumResultCols(statement, count);
}
inline SQLRETURN SQLDescribeColW(SQLHSTMT statement, SQLUSMALLINT number, SQLWCHAR* name,
                                 SQLSMALLINT capacity, SQLSMALLINT* name_length, SQLSMALLINT* type,
                                 SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return CurrentOdbcApi().DescribeColW(statement, number, name, capacity, name_length, type, size,
                                       digits, nullable);
}
inline SQLRETURN SQLDescribeCol(SQLHSTMT statement, SQLUSMALLINT number, SQLCHAR* name,
                                SQLSMALLINT capacity, SQLSMALLINT* name_length, SQLSMALLINT* type,
                                SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return CurrentOdbcApi().DescribeCol(statement, number, name, capacity, name_length, type, size,
                                      digits, nullable);
}
inline SQLRETURN SQLColAttributeW(SQLHSTMT statement, SQLUSMALLINT number, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT capacity, SQLSMALLINT* length,
                                  SQLLEN* numeric) {
  return CurrentOdbcApi().ColAttributeW(statement, number, field, text, capacity, length, numeric);
}
inline SQLRETURN SQLColAttribute(SQLHSTMT statement, SQLUSMALLINT number, SQLUSMALLINT field,
                                 SQLPOINTER text, SQLSMALLINT capacity, SQLSMALLINT* length,
                                 SQLLEN* numeric) {
  return CurrentOdbcApi().ColAttribute(statement, number, field, text, capacity, length, numeric);
}
inline SQLRETURN SQLFetch(SQLHSTMT statement) { return CurrentOdbcApi().Fetch(statement); }
inline SQLRETURN SQLGetData(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT c_type,
                            SQLPOINTER buffer, SQLLEN capacity, SQLLEN* indicator) {
  return CurrentOdbcApi().GetData(statement, number, c_type, buffer, capacity, indicator);
}
inline SQLRETURN SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  return CurrentOdbcApi().FreeStmt(statement, option);
}
inline SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  return CurrentOdbcApi().EndTran(type, handle, completion);
}
inline SQLRETURN SQLCancel(SQLHSTMT statement) { return CurrentOdbcApi().Cancel(statement); }
inline SQLRETURN SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                                SQLSMALLINT capacity, SQLSMALLINT* length) {
  return CurrentOdbcApi().GetDiagRecW(type, handle, record, state, native, message, capacity,
                                      length);
}
inline SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                               SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                               SQLSMALLINT capacity, SQLSMALLINT* length) {
  return CurrentOdbcApi().GetDiagRec(type, handle, record, state, native, message, capacity,
                                     length);
}

}  // namespace tessaly::platform
