#pragma once

// Internal interface between Connection/Query/StoredProc and the providers.

#include <memory>
#include <string>
#include <vector>

#include "platform/db/Param.h"
#include "platform/db/Value.h"

namespace db {

class Connection;

// All rows of a query's result.
struct ResultSet {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
};

// An open connection of one provider.
class ProviderSession {
 public:
  virtual ~ProviderSession() = default;
  // Runs a statement with ":name" parameters bound from `params` and returns all its rows.
  virtual ResultSet RunQuery(const std::string& sql, const std::vector<Param>& params) = 0;
  // Runs a procedure call text and stores returned values into the output parameters.
  virtual void RunProc(const std::string& callText, std::vector<Param>& params) = 0;
};

// The value a parameter sends: its value converted to its declared type (a range error for an
// integer that does not fit in 32 bits); null stays null; an undeclared type sends what it holds.
Value SendValue(const Param& param);

// Open a session with the connection's current settings; throw DatabaseError on failure.
std::unique_ptr<ProviderSession> OpenSqlServerSession(const Connection& connection);
std::unique_ptr<ProviderSession> OpenSqliteSession(const Connection& connection);

}  // namespace db
