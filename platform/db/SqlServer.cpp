// The SQL Server provider over the plain ODBC API (unixODBC with the FreeTDS driver).

#include <memory>
#include <string>
#include <vector>

#include "platform/db/CodePage.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/OdbcSession.h"
#include "platform/db/OdbcStatement.h"
#include "platform/db/Provider.h"

namespace db {
namespace {

// "server:port" as a message names it; the port is left out when the driver's default is used.
std::string Address(const Connection& connection) {
  // Example: server "db1" with port 1433 gives "db1:1433"; port 0 gives "db1".
  return connection.Port > 0 ? connection.Server + ":" + std::to_string(connection.Port) : connection.Server;
}

std::unique_ptr<odbc::Session> Connect(const Connection& connection) {
  CodePage codePage(connection.CodePage);
  // "True" in any letter case turns MARS on; a missing or different value leaves it off.
  const auto mars = connection.SpecificOption(kSqlServerProvider, "MultipleActiveResultSets");
  // The charset name is read from codePage here, before codePage is moved into the session below.
  const std::string text = odbc::ConnectionString({
      .server = connection.Server,
      .port = connection.Port,
      .database = connection.Database,
      .username = connection.Username,
      .password = connection.Password,
      .multipleActiveResultSets = mars && SameName(*mars, "True"),
      .clientCharset = codePage.CharsetName(),
  });
  const std::chrono::seconds timeout = connection.ConnectionTimeout();
  try {
    return std::make_unique<odbc::Session>(text, std::move(codePage), timeout);
  } catch (const DatabaseError& error) {
    throw DatabaseError("Cannot connect to SQL Server " + Address(connection) + " within " +
                        std::to_string(timeout.count()) + " s: " + error.what());
  }
}

class SqlServerSession final : public ProviderSession {
 public:
  explicit SqlServerSession(const Connection& connection) : session_(Connect(connection)) {
    // These run once per connection, before any caller's statement; NOCOUNT stops SQL Server from
    // sending row counts, and LOCK_TIMEOUT is given in milliseconds.
    session_->Execute("SET NOCOUNT ON");
    session_->Execute("SET LOCK_TIMEOUT " + std::to_string(connection.LockTimeoutMs()));
  }

  ResultSet RunQuery(const std::string& sql, const std::vector<Param>& params) override {
    return session_->Query(sql, params);
  }

  // Call stores output values into `params` only after every result is consumed.
  void RunProc(const std::string& callText, std::vector<Param>& params) override {
    session_->Call(callText, params);
  }

 private:
  std::unique_ptr<odbc::Session> session_;
};

}  // namespace

std::unique_ptr<ProviderSession> OpenSqlServerSession(const Connection& connection) {
  return std::make_unique<SqlServerSession>(connection);
}

}  // namespace db
