#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

class EmbeddedDatabase;
class ProviderSession;

// Provider names that ProviderName accepts.
inline constexpr std::string_view kSqlServerProvider = "SQL Server";
inline constexpr std::string_view kSqliteProvider = "SQLite";

// The ANSI code page of Western European Windows, SQL Server's Latin1_General collations.
inline constexpr std::string_view kDefaultCodePage = "windows-1252";

// The folder of the running program (the directory of /proc/self/exe).
std::filesystem::path ProgramFolder();

// A connection to one database through one provider. Settings are plain members, read each time
// the connection opens; changing one while connected takes effect at the next open.
// Transactions: auto-commit only; the connection never starts, commits or rolls back one.
class Connection {
 public:
  std::string ProviderName;  // "SQL Server" or "SQLite"
  std::string Server;        // SQL Server only
  int Port = 0;              // SQL Server only; 0 means the driver's default
  std::string Database;      // SQL Server: database name; SQLite: file "<Database>.db" in DataFolder
  std::string Username;      // SQL Server only
  std::string Password;      // SQL Server only
  bool LoginPrompt = false;  // there is no credentials dialog; kept for the settings' sake
  // "Provider.Name=Value" texts. Honoured: "SQL Server.LockTimeout=<ms>" (default 2000; also the
  // SQLite busy time-out), "SQL Server.MultipleActiveResultSets=True|False" and
  // "SQL Server.ConnectionTimeout=<s>" (the login's time-out, default 15).
  std::vector<std::string> SpecificOptions;
  // SQL Server only: the host's ANSI code page (a name db::CodePage knows). Text parameters are sent
  // in it, and texts read back are converted from it; SQLite keeps UTF-8.
  std::string CodePage{kDefaultCodePage};
  // Where the SQLite provider keeps its database file; defaults to ProgramFolder().
  std::filesystem::path DataFolder;
  // SQLite only: the schema and the stored procedures of the database; none when null.
  std::shared_ptr<const EmbeddedDatabase> Embedded;

  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // true opens with the current settings (nothing happens when already open); false closes
  // (nothing happens when already closed). Opening throws DatabaseError with the client's message.
  void SetConnected(bool connected);
  bool Connected() const;
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // Value of the specific option "<provider>.<name>" (letter case of the name ignored); the last
  // one given wins.
  std::optional<std::string> SpecificOption(std::string_view provider, std::string_view name) const;
  // The lock time-out in milliseconds that the connection applies when it opens.
  int LockTimeoutMs() const;
  // How long a SQL Server login may take before the connect fails.
  std::chrono::seconds ConnectionTimeout() const;

  // The open provider session, opening the connection first when it is closed. For Query and
  // StoredProc.
  ProviderSession& Session();

 private:
  std::unique_ptr<ProviderSession> session_;
};

}  // namespace db
