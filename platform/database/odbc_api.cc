/*
 * Keeps one process-wide pointer to a table of ODBC functions, which starts at the driver
 * manager's own entry points. A ScopedOdbcApi swaps in another table for its lifetime and then
 * puts back the one it found.
 */
#include "platform/database/odbc_api.h"

#include <atomic>

namespace tessaly::platform {
namespace {

constexpr OdbcApi kDriverManager = {
    .AllocHandle = ::SQLAllocHandle,
    .FreeHandle = ::SQLFreeHandle,
    .SetEnvAttr = ::SQLSetEnvAttr,
    .SetConnectAttr = ::SQLSetConnectAttr,
    .GetConnectAttr = ::SQLGetConnectAttr,
    .DriverConnectW = ::SQLDriverConnectW,
    .Disconnect = ::SQLDisconnect,
    .SetStmtAttr = ::SQLSetStmtAttr,
    .ExecDirectW = ::SQLExecDirectW,
    .NumResultCols = ::SQLNumResultCols,
    .DescribeColW = ::SQLDescribeColW,
    .ColAttributeW = ::SQLColAttributeW,
    .Fetch = ::SQLFetch,
    .GetData = ::SQLGetData,
    .FreeStmt = ::SQLFreeStmt,
    .EndTran = ::SQLEndTran,
    .Cancel = ::SQLCancel,
    .GetDiagRecW = ::SQLGetDiagRecW,
};

std::atomic<const OdbcApi*> current{&kDriverManager};

}  // namespace

const OdbcApi& DriverManagerOdbcApi() { return kDriverManager; }

const OdbcApi& CurrentOdbcApi() { return *current.load(std::memory_order_acquire); }

// Only the address is kept, so `api` must outlive this object. Nested scopes must end in reverse
// order, or a table whose scope is over becomes current again.
ScopedOdbcApi::ScopedOdbcApi(const OdbcApi& api)
    : previous_(current.exchange(&api, std::memory_order_acq_rel)) {}

ScopedOdbcApi::~ScopedOdbcApi() { current.store(previous_, std::memory_order_release); }

}  // namespace tessaly::platform
