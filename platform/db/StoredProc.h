#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Param.h"

namespace db {

class Connection;

// A stored procedure with declared parameters, run through a call text such as
// "{:RETURN_VALUE = CALL name;1 (:a, :b)}". Parameter values persist from call to call.
class StoredProc {
 public:
  explicit StoredProc(Connection& connection);

  void SetStoredProcName(std::string name) { name_ = std::move(name); }
  const std::string& StoredProcName() const { return name_; }

  // The call text; its ":name" markers name declared parameters. When empty, ExecProc calls
  // StoredProcName with the declared parameters in order (a result parameter receives the
  // procedure's return value).
  void SetSQL(std::string callText) { sql_ = std::move(callText); }
  const std::string& SQL() const { return sql_; }

  // Declares a parameter (starting null). The reference is valid until the next AddParam.
  Param& AddParam(std::string name, DataType type, int size, ParamDirection direction);
  Param& ParamByName(std::string_view name);
  const std::vector<Param>& Params() const { return params_; }

  // Opens a closed connection first (it stays open), runs the call and stores the returned values
  // into the output, input-output and result parameters. A null input-output value is sent as NULL.
  // Throws DatabaseError with the client's message; input values stay as set, nothing is retried.
  void ExecProc();

 private:
  std::string CallText() const;

  Connection& connection_;
  std::string name_;
  std::string sql_;
  std::vector<Param> params_;
};

}  // namespace db
