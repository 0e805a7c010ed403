#include "platform/odbc/odbc_api.h"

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

std::atomic<const OdbcApi*> current{&kDriverManager};

}  // namespace

const OdbcApi& DriverManagerOdbcApi() { return kDriverManager; }

const OdbcApi& CurrentOdbcApi() { return *current.load(std::memory_order_acquire); }

ScopedOdbcApi::ScopedOdbcApi(const OdbcApi& api)
    : previous_(current.exchange(&api, std::memory_order_acq_rel)) {}

ScopedOdbcApi::~ScopedOdbcApi() { current.store(previous_, std::memory_order_release); }

}  // namespace tessaly::platform
