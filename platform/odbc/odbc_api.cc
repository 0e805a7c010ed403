/*
 * Fills the table of ODBC calls with the functions the program is linked with, the default for a
 * DiagnosticsSink that names no other table.
 */
#include "platform/odbc/odbc_api.h"

namespace tessaly::platform {
namespace {

// Designated initializers must follow the member order of OdbcApi, and a member left out here
// would still compile as a null pointer that crashes at its first call.
constexpr OdbcApi kDriverManager = {
    .AllocHandle = ::SQLAllocHandle,
    .FreeHandle = ::SQLFreeHandle,
    .SetEnvAttr = ::SQLSetEnvAttr,
    .SetConnectAttr = ::SQLSetConnectAttr,
    .GetConnectAttr = ::SQLGetConnectAttr,
    .DriverConnectW = ::SQLDriverConnectW,
    .DriverConnect = ::SQLDriverConnect,
    .Disconnect = ::SQLDisconnect,
    .SetStmtAttr = ::SQLSetStmtAttr,
    .ExecDirectW = ::SQLExecDirectW,
    .ExecDirect = ::SQLExecDirect,
    .NumResultCols = ::SQLNumResultCols,
    .DescribeColW = ::SQLDescribeColW,
    .DescribeCol = ::SQLDescribeCol,
    .ColAttributeW = ::SQLColAttributeW,
    .ColAttribute = ::SQLColAttribute,
    .Fetch = ::SQLFetch,
    .GetData = ::SQLGetData,
    .FreeStmt = ::SQLFreeStmt,
    .EndTran = ::SQLEndTran,
    .Cancel = ::SQLCancel,
    .GetDiagRecW = ::SQLGetDiagRecW,
    .GetDiagRec = ::SQLGetDiagRec,
};

}  // namespace

// The table has static storage, so holders such as OdbcState may keep the reference.
const OdbcApi& DriverManagerOdbcApi() { return kDriverManager; }

}  // namespace tessaly::platform
