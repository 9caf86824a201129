// labelkite-demo-seed [folder]: puts a demo person and a few job numbers into the embedded
// database in `folder` (default: this program's folder, where the server looks for it), creating
// the database and its schema when missing. Running it again adds nothing twice.

#include <sqlite3.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/db/Connection.h"
#include "platform/db/Sqlite.h"
#include "webapp/inventory/EmbeddedInventory.h"

namespace {

constexpr const char* kDatabase = "Scrapvault_old";
constexpr const char* kEmail = "demo@ferrowick.example";
constexpr const char* kPassword = "demo1234";
constexpr const char* kName = "Demo User";
constexpr int kJobNumbers[] = {1001, 1002, 517};

class Database {
 public:
  explicit Database(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) Fail(file.string());
    sqlite3_busy_timeout(raw, 6000);
  }

  // Runs one statement with text and integer parameters; returns the number of rows it changed.
  template <class... Args>
  int Run(const char* sql, const Args&... args) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) Fail(sql);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    int index = 0;
    (Bind(raw, ++index, args), ...);
    if (sqlite3_step(raw) != SQLITE_DONE) Fail(sql);
    return sqlite3_changes(db_.get());
  }

 private:
  void Bind(sqlite3_stmt* statement, int index, const char* text) {
    if (sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC) != SQLITE_OK) Fail("bind");
  }
  void Bind(sqlite3_stmt* statement, int index, int value) {
    if (sqlite3_bind_int(statement, index, value) != SQLITE_OK) Fail("bind");
  }
  [[noreturn]] void Fail(const std::string& where) {
    throw std::runtime_error(where + ": " + sqlite3_errmsg(db_.get()));
  }

  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, sqlite3_close};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: labelkite-demo-seed [folder]\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argc == 2 ? std::filesystem::path(argv[1]) : db::ProgramFolder();
    const auto file = db::EmbeddedDatabasePath(folder, kDatabase);
    std::cout << "Database: " << file.string() << '\n';
    {
      // Opening through the provider creates the file and the schema the server expects.
      db::Connection connection;
      connection.ProviderName = std::string(db::kSqliteProvider);
      connection.Database = kDatabase;
      connection.DataFolder = folder;
      connection.Embedded = inventory::EmbeddedInventory();
      connection.SetConnected(true);
    }

    Database database(file);
    const int added = database.Run(
        "INSERT INTO Respperson (company_id, respperson_name, E_First, emp_id, E_Email, Passwor, "
        "location, E_rights, Respperson_rights, restricted_item_access) "
        "SELECT 1, ?1, 'Demo', 'Active', ?2, ?3, 1, 0, 0, 'N' "
        "WHERE NOT EXISTS (SELECT 1 FROM Respperson WHERE E_Email = ?2)",
        kName, kEmail, kPassword);
    std::cout << (added != 0 ? "Added" : "Already present:") << " person \"" << kName << "\", login "
              << kEmail << " / " << kPassword << '\n';
    for (const int jobNo : kJobNumbers) {
      const int addedJob = database.Run("INSERT OR IGNORE INTO jobs (jobno) VALUES (?1)", jobNo);
      std::cout << (addedJob != 0 ? "Added" : "Already present:") << " job number " << jobNo << '\n';
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "labelkite-demo-seed: " << error.what() << '\n';
    return 1;
  }
}
