#pragma once

// The handles of one ODBC connection: a kept environment (odbc_environments.h) and the
// connection handle on it. A link outlives the request that opened it when the connection
// pool keeps it; it is used by one thread at a time.

#include <sql.h>

#include <chrono>
#include <string>

#include "platform/odbc/connection_pool.h"
#include "platform/odbc/odbc_driver.h"

namespace tessaly::platform {

class OdbcEnvironments;

class OdbcLink final : public PooledConnection {
 public:
  // Takes an environment of `environments` (which must outlive the link) and allocates a
  // connection handle on it; valid() tells whether both succeeded.
  explicit OdbcLink(OdbcEnvironments& environments);
  // Disconnects if connected, frees the connection handle and gives the environment back
  // (unless the disconnect failed, which leaves both to the driver manager for good).
  ~OdbcLink() override;
  OdbcLink(const OdbcLink&) = delete;
  OdbcLink& operator=(const OdbcLink&) = delete;

  bool valid() const { return dbc_ != SQL_NULL_HDBC; }
  SQLHENV env() const { return env_; }
  SQLHDBC dbc() const { return dbc_; }
  bool connected() const override { return connected_; }
  void set_connected() { connected_ = true; }

  // The pool's key (the connection string as opened) and the driver's traits (null for a
  // driver the table does not know); a link with an empty key is never pooled.
  const std::u16string& pool_key() const override { return pool_key_; }
  // The driver's check_after_idle, kCheckAfterIdle for a driver the table does not know.
  std::chrono::seconds check_after_idle() const override {
    return traits_ != nullptr ? traits_->check_after_idle : kCheckAfterIdle;
  }
  void set_pool_key(std::u16string key, const DriverTraits* traits) {
    pool_key_ = std::move(key);
    traits_ = traits;
  }

  // The driver says the connection is lost (SQL_ATTR_CONNECTION_DEAD).
  bool Dead() const override;
  // Puts the session back to the state of a fresh connection: any open transaction rolled
  // back, autocommit on, and the driver's own reset (DriverTraits::reset), if it has one.
  // False when a step failed; the link must then be closed, not reused.
  bool Reset() const override;
  // Runs a cheap query ("SELECT 1") and reads its row: false when the connection does not
  // answer it.
  bool Answers() const override;

 private:
  bool RunStatement(std::u16string_view sql) const;
  const OdbcApi& api() const;

  OdbcEnvironments& environments_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  std::u16string pool_key_;
  const DriverTraits* traits_ = nullptr;
};

}  // namespace tessaly::platform
