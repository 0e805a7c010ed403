#pragma once

// The ODBC entry points of the binding, reached through one table of function pointers that
// each database object is given (CreateOdbcDatabase), so that a test can make the real driver
// fail at a chosen call (a fetch failing on the second row, a failing SQLGetData piece) while
// every other call is the driver's own. The binding includes this header through
// odbc_call.h.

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

// The driver manager's own functions (a constant table).
const OdbcApi& DriverManagerOdbcApi();

}  // namespace tessaly::platform
