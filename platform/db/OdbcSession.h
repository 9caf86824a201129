#pragma once

// One ODBC connection through the driver manager, and the running of statements on it: binding,
// executing, consuming every result, reading outputs, and cleaning up after a failure so that the
// next statement on the connection runs. Driver-neutral: the SQL Server provider runs on it with
// FreeTDS, and tests run it unchanged with another driver.

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/CodePage.h"
#include "platform/db/Param.h"
#include "platform/db/Provider.h"

namespace db::odbc {

// An ODBC handle, freed with its owner.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

class Session {
 public:
  // Connects with `connectionString` (our UTF-8, sent in `codePage`), giving up after `loginTimeout`.
  // Texts travel in `codePage` both ways. Throws DatabaseError with the driver's messages.
  Session(std::string_view connectionString, CodePage codePage, std::chrono::seconds loginTimeout);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs a statement with ":name" parameters and returns the rows of its first result set that has
  // columns; later results are consumed and dropped.
  ResultSet Query(std::string_view sql, const std::vector<Param>& params);
  // Runs a procedure call text, consumes every result and then stores the output values.
  void Call(std::string_view callText, std::vector<Param>& params);
  // Runs a statement without parameters, consuming every result.
  void Execute(std::string_view sql);

 private:
  CodePage codePage_;
  Handle environment_;
  std::unique_ptr<Handle> connection_;
};

}  // namespace db::odbc
