#include "platform/odbc/odbc_link.h"

#include <sqlext.h>

#include "platform/odbc/odbc_api.h"
#include "platform/odbc/odbc_environments.h"

namespace tessaly::platform {

OdbcLink::OdbcLink(OdbcEnvironments& environments)
    : environments_(environments), env_(environments.Take()) {
  if (env_ == SQL_NULL_HENV) return;
  if (!SQL_SUCCEEDED(api().AllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) dbc_ = SQL_NULL_HDBC;
}

OdbcLink::~OdbcLink() {
  if (connected_ && !SQL_SUCCEEDED(api().Disconnect(dbc_))) {
    // A transaction still open refuses the disconnect: end it, then close.
    api().EndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(api().Disconnect(dbc_))) return;
  }
  if (dbc_ != SQL_NULL_HDBC && !SQL_SUCCEEDED(api().FreeHandle(SQL_HANDLE_DBC, dbc_))) return;
  environments_.Give(env_);
}

const OdbcApi& OdbcLink::api() const { return environments_.api(); }

bool OdbcLink::Dead() const {
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = api().GetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

bool OdbcLink::RunStatement(std::u16string_view sql) const {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(api().AllocHandle(SQL_HANDLE_STMT, dbc_, &statement))) return false;
  std::u16string text(sql);
  SQLRETURN rc = api().ExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(text.data()),
                                   static_cast<SQLINTEGER>(text.size()));
  bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  // Reads the rows a check query gives, so that the driver has seen the whole answer.
  while (ok && SQL_SUCCEEDED(api().Fetch(statement))) {
  }
  api().FreeHandle(SQL_HANDLE_STMT, statement);
  return ok;
}

bool OdbcLink::Reset() const {
  // Fails while a multi-statement request's further results are pending (the MariaDB
  // driver): such a connection is closed.
  if (!SQL_SUCCEEDED(api().EndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) return false;
  if (!SQL_SUCCEEDED(api().SetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0))) {
    return false;
  }
  // A driver the table does not know (pooled only when the operator lists it) has no reset.
  if (traits_ != nullptr && traits_->reset == SessionReset::kStatement) {
    for (std::u16string_view statement : traits_->reset_sql) {
      if (!statement.empty() && !RunStatement(statement)) return false;
    }
  }
  return true;
}

bool OdbcLink::Answers() const { return RunStatement(u"SELECT 1"); }

}  // namespace tessaly::platform
