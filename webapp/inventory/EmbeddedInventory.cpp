#include "webapp/inventory/EmbeddedInventory.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/db/Value.h"

namespace inventory {
namespace {

// Columns of Respperson are those the login query selects; the two other tables back the
// procedures. AUTOINCREMENT keeps a deleted drive's id from being handed out again, since photos
// are filed under it.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS Respperson (
  respperson_id INTEGER PRIMARY KEY,
  company_id INTEGER,
  respperson_name TEXT,
  E_First TEXT,
  emp_id TEXT,
  E_Email TEXT,
  Passwor TEXT,
  location INTEGER,
  E_rights REAL,
  Respperson_rights REAL,
  restricted_item_access TEXT
);
CREATE TABLE IF NOT EXISTS jobs (
  jobno INTEGER PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS databearingdevices (
  databearingdevices_id INTEGER PRIMARY KEY AUTOINCREMENT,
  hddsize TEXT,
  manufacturer TEXT,
  respperson_id INTEGER,
  jobno INTEGER,
  serialno TEXT,
  image_name TEXT,
  recorded_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql";

// UNIGUI_validate_jobno(jobno, ret_status OUTPUT): "TRUE" for a known job number, else "FALSE".
void ValidateJobNo(db::SqliteStatements& statements, const db::ProcedureArguments& arguments) {
  const auto rows = statements.Run("SELECT 1 FROM jobs WHERE jobno = ?", {arguments.Input(0)});
  arguments.SetOutput(1, db::Value::Text(rows.empty() ? "FALSE" : "TRUE"));
}

// UNIGUI_add_dbdevices_hdd(hddsize, manufacturer, respperson_id, jobno, serialno, image_name,
// databearingdevices_id OUTPUT): one new row; its id, or null when no row was inserted.
void AddDrive(db::SqliteStatements& statements, const db::ProcedureArguments& arguments) {
  std::vector<db::Value> values;
  for (std::size_t i = 0; i < 6; ++i) values.push_back(arguments.Input(i));
  const auto rows = statements.Run(
      "INSERT INTO databearingdevices (hddsize, manufacturer, respperson_id, jobno, serialno, "
      "image_name) VALUES (?, ?, ?, ?, ?, ?) RETURNING databearingdevices_id",
      values);
  arguments.SetOutput(6, rows.empty() ? db::Value() : rows.front().at(0));
}

}  // namespace

std::shared_ptr<const db::EmbeddedDatabase> EmbeddedInventory() {
  std::vector<db::EmbeddedProcedure> procedures;
  procedures.push_back({std::string(kValidateJobNoProc), 2, ValidateJobNo});
  procedures.push_back({std::string(kAddDriveProc), 7, AddDrive});
  return std::make_shared<const db::EmbeddedDatabase>(kSchema, std::move(procedures));
}

}  // namespace inventory
