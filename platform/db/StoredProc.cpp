/*
 * Declares a stored procedure's parameters in order and runs it. CallText builds the call text
 * unless one was set, and ExecProc passes that text with the parameters to the connection's
 * session.
 */
#include "platform/db/StoredProc.h"

#include "platform/db/Connection.h"
#include "platform/db/Provider.h"

namespace db {

StoredProc::StoredProc(Connection& connection) : connection_(connection) {}

Param& StoredProc::AddParam(std::string name, DataType type, int size, ParamDirection direction) {
  return params_.emplace_back(std::move(name), type, size, direction);
}

Param& StoredProc::ParamByName(std::string_view name) { return FindParam(params_, name); }

std::string StoredProc::CallText() const {
  if (!sql_.empty()) return sql_;
  std::string result;
  std::string arguments;
  for (const auto& param : params_) {
    if (param.Direction() == ParamDirection::Result) {
      result = ":" + param.Name() + " = ";
    } else {
      arguments += (arguments.empty() ? ":" : ", :") + param.Name();
    }
  }
  // For example, name "p;1", a result parameter R and inputs a, b give "{:R = CALL p;1 (:a, :b)}";
  // with no arguments the parentheses are left out.
  return "{" + result + "CALL " + name_ + (arguments.empty() ? "" : " (" + arguments + ")") + "}";
}

void StoredProc::ExecProc() { connection_.Session().RunProc(CallText(), params_); }

}  // namespace db
