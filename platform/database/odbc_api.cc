#include "platform/database/odbc_api.h"

#include <atomic>

namespace tessaly::platform {
namespace {

constexpr OdbcApi kDriverManager = {
    ::SQLAllocHandle,    ::SQLFreeHandle,   ::SQLSetEnvAttr,    ::SQLSetConnectAttr,
    ::SQLDriverConnectW, ::SQLDisconnect,   ::SQLSetStmtAttr,   ::SQLExecDirectW,
    ::SQLNumResultCols,  ::SQLDescribeColW, ::SQLColAttributeW, ::SQLFetch,
    ::SQLGetData,        ::SQLFreeStmt,     ::SQLCancel,        ::SQLGetDiagRecW,
};

std::atomic<const OdbcApi*> current{&kDriverManager};

}  // namespace

const OdbcApi& DriverManagerOdbcApi() { return kDriverManager; }

const OdbcApi& CurrentOdbcApi() { return *current.load(std::memory_order_acquire); }

ScopedOdbcApi::ScopedOdbcApi(const OdbcApi& api)
    : previous_(current.exchange(&api, std::memory_order_acq_rel)) {}

ScopedOdbcApi::~ScopedOdbcApi() { current.store(previous_, std::memory_order_release); }

}  // namespace tessaly::platform
