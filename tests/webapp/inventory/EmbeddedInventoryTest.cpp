// The embedded inventory on the SQLite provider and a real file: its schema, the login query on it
// and the job number procedure. The recording procedure is driven through the data module
// (tests/webapp/MainModuleTest.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/db/Sqlite.h"
#include "platform/db/StoredProc.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempFolder.h"
#include "webapp/inventory/EmbeddedInventory.h"

namespace {

using db::DataType;
using db::ParamDirection;
using labelkite::test::SqliteFile;
using labelkite::test::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

// The login statement as the login form sends it.
constexpr const char* kLoginSql =
    "Select respperson_id, company_id, respperson_name, E_First, emp_id, E_Email, Passwor, "
    "location, E_rights,\n"
    "Respperson_rights, restricted_item_access from Respperson where emp_id = 'Active' and "
    "E_Email = :Username and Passwor = :password";

class EmbeddedInventoryTest : public ::testing::Test {
 protected:
  // Embedded is set, so connecting to the SQLite database creates the inventory tables in the temp
  // folder.
  EmbeddedInventoryTest() {
    connection.ProviderName = "SQLite";
    connection.Database = "Scrapvault_old";
    connection.DataFolder = folder.path();
    connection.SpecificOptions = {"SQL Server.LockTimeout=6000"};
    connection.Embedded = inventory::EmbeddedInventory();
  }

  // Connects first, so the file and tables exist, then opens the same file directly, bypassing the
  // db layer for seeding and inspection.
  SqliteFile Raw() {
    connection.SetConnected(true);
    return SqliteFile(db::EmbeddedDatabasePath(folder.path(), "Scrapvault_old"));
  }

  void AddPerson(int id, const std::string& name, const std::string& status, const std::string& email,
                 const std::string& password) {
    // Fixed values here are what LoginRowFieldsReadTyped reads back: location 3, E_rights 1.5,
    // Respperson_rights 2.5.
    Raw().Exec(
        "INSERT INTO Respperson (respperson_id, company_id, respperson_name, E_First, emp_id, "
        "E_Email, Passwor, location, E_rights, Respperson_rights, restricted_item_access) "
        "VALUES (" +
        std::to_string(id) + ", 1, '" + name + "', 'First', '" + status + "', '" + email + "', '" + password +
        "', 3, 1.5, 2.5, 'N')");
  }

  // The login query with the persistent fields the login form declares.
  db::Query LoginQuery() {
    db::Query query(connection);
    query.SetSQL(kLoginSql);
    const std::vector<db::FieldDef> fields = {{"respperson_id", DataType::Integer, 0},
                                              {"company_id", DataType::Integer, 0},
                                              {"respperson_name", DataType::String, 50},
                                              {"E_First", DataType::String, 30},
                                              {"emp_id", DataType::String, 10},
                                              {"E_Email", DataType::String, 50},
                                              {"Passwor", DataType::String, 15},
                                              {"location", DataType::Integer, 0},
                                              {"E_rights", DataType::Float, 0},
                                              {"Respperson_rights", DataType::Float, 0},
                                              {"restricted_item_access", DataType::String, 1}};
    // Fields are added after SetSQL and in the order of the select list.
    for (const auto& field : fields) query.AddField(field);
    return query;
  }

  db::StoredProc ValidateJobNo() {
    db::StoredProc proc(connection);
    proc.SetStoredProcName("UNIGUI_validate_jobno;1");
    proc.SetSQL("{:RETURN_VALUE = CALL UNIGUI_validate_jobno;1 (:jobno, :ret_status)}");
    proc.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
    proc.AddParam("jobno", DataType::Float, 0, ParamDirection::Input);
    // ret_status is in/out and starts as "TRUE". The call must overwrite it, so a FALSE result
    // cannot be left over from the input.
    proc.AddParam("ret_status", DataType::String, 5, ParamDirection::InputOutput).SetAsString("TRUE");
    return proc;
  }

  TempFolder folder;
  db::Connection connection;
};

TEST_F(EmbeddedInventoryTest, OpeningCreatesTheInventoryTables) {
  SqliteFile raw = Raw();
  // SQLite's default binary ordering puts "Respperson" (capital R) ahead of the lower-case names.
  EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                     "'sqlite_%' ORDER BY name"),
            (Rows{{"Respperson"}, {"databearingdevices"}, {"jobs"}}));
  EXPECT_EQ(raw.Rows("SELECT group_concat(name, ',') FROM pragma_table_info('Respperson')"),
            (Rows{{"respperson_id,company_id,respperson_name,E_First,emp_id,E_Email,Passwor,"
                   "location,E_rights,Respperson_rights,restricted_item_access"}}));
  raw.Exec("INSERT INTO jobs VALUES (7)");

  // The row inserted before the reconnect is still there afterwards, so reopening neither
  // recreates nor empties existing tables.
  connection.SetConnected(false);
  connection.SetConnected(true);
  EXPECT_EQ(raw.Rows("SELECT jobno FROM jobs"), (Rows{{"7"}}));
}

TEST_F(EmbeddedInventoryTest, LoginQueryCountsMatchingActiveRows) {
  AddPerson(11, "Ann", "Active", "ann@x.example", "pw-ann");
  AddPerson(12, "Bob", "Active", "bob@x.example", "pw-bob");
  AddPerson(13, "Bob Twin", "Active", "bob@x.example", "pw-bob");
  AddPerson(14, "Cid", "Left", "cid@x.example", "pw-cid");

  struct Case {
    std::string user, password;
    int rows;
  };
  // Two Bob rows with the same credentials give 2 rows, so the count is not limited to one. An
  // empty user and password match no one.
  const std::vector<Case> cases = {
      {"ann@x.example", "pw-ann", 1},
      {"bob@x.example", "pw-bob", 2},
      {"ann@x.example", "pw-bob", 0},
      {"cid@x.example", "pw-cid", 0},  // not active
      {"", "", 0},
      {"' or '1'='1", "' or '1'='1", 0},  // bound, never spliced into the text
  };
  db::Query query = LoginQuery();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.password);
    // Closing before setting the next parameters makes Open run the statement again with the new
    // values.
    query.Close();
    // The SQL names ":Username" and ":password" are found as "Username" and "Password", so
    // parameter lookup ignores case, as "USERNAME" does below.
    query.ParamByName("Username").SetAsString(c.user);
    query.ParamByName("Password").SetAsString(c.password);
    query.Open();
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), c.rows);
  }
}

TEST_F(EmbeddedInventoryTest, LoginRowFieldsReadTyped) {
  AddPerson(42, "Ann <b>Lee</b>", "Active", "ann@x.example", "pw");
  db::Query query = LoginQuery();
  query.ParamByName("USERNAME").SetAsString("ann@x.example");
  query.ParamByName("password").SetAsString("pw");
  query.Open();
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName("respperson_id").AsInteger(), 42);
  // Field names also resolve regardless of case. The markup in the name comes back unchanged.
  EXPECT_EQ(query.FieldByName("RESPPERSON_NAME").AsString(), "Ann <b>Lee</b>");
  EXPECT_DOUBLE_EQ(query.FieldByName("E_rights").AsFloat(), 1.5);
  // The Integer field location reads as the string "3".
  EXPECT_EQ(query.FieldByName("location").AsString(), "3");
}

TEST_F(EmbeddedInventoryTest, JobNumberCheckAnswersByKnownJobs) {
  Raw().Exec("INSERT INTO jobs VALUES (1001), (-12), (2147483647)");
  db::StoredProc proc = ValidateJobNo();
  struct Case {
    double jobno;
    const char* status;
  };
  // Each job number is passed as a Float and compared with the integer rows. -2147483648 and 0 are
  // not in jobs, so both give FALSE, while the int extremes that were inserted give TRUE.
  // RETURN_VALUE is 0 in every case.
  for (const Case c : {Case{1001, "TRUE"}, Case{1002, "FALSE"}, Case{-12, "TRUE"}, Case{0, "FALSE"},
                       Case{2147483647, "TRUE"}, Case{-2147483648.0, "FALSE"}}) {
    SCOPED_TRACE(c.jobno);
    proc.ParamByName("JOBNO").SetAsFloat(c.jobno);
    proc.ExecProc();
    EXPECT_EQ(proc.ParamByName("Ret_Status").AsString(), c.status);
    EXPECT_EQ(proc.ParamByName("RETURN_VALUE").AsInteger(), 0);
  }
}

TEST_F(EmbeddedInventoryTest, JobNumberCheckCallTextIsBuiltFromTheNameWhenNotGiven) {
  Raw().Exec("INSERT INTO jobs VALUES (5)");
  db::StoredProc proc(connection);
  proc.SetStoredProcName("UNIGUI_validate_jobno;1");
  proc.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
  proc.AddParam("jobno", DataType::Integer, 0, ParamDirection::Input).SetAsInteger(5);
  proc.AddParam("ret_status", DataType::String, 5, ParamDirection::InputOutput);
  // With no SetSQL, the call text is built from the procedure name and parameters. Passing jobno
  // as an Integer also finds job 5.
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("ret_status").AsString(), "TRUE");
  // The integer Result parameter reads as the string "0".
  EXPECT_EQ(proc.ParamByName("RETURN_VALUE").AsString(), "0");
}

TEST_F(EmbeddedInventoryTest, RecordingWithTooFewArgumentsIsRefused) {
  db::StoredProc proc(connection);
  proc.SetSQL("{CALL UNIGUI_add_dbdevices_hdd;1 (:hddsize)}");
  proc.AddParam("hddsize", DataType::String, 10, ParamDirection::Input).SetAsString("2TB");
  try {
    // One argument where 7 are expected must throw db::DatabaseError with this exact text.
    proc.ExecProc();
    FAIL() << "recorded with one argument";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(
        error.what(),
        "Procedure or function 'UNIGUI_add_dbdevices_hdd;1' expects 7 parameters, but 1 were supplied.");
  }
  // After the refused call the table still has zero rows, so nothing was recorded.
  EXPECT_EQ(Raw().Rows("SELECT count(*) FROM databearingdevices"), (Rows{{"0"}}));
}

}  // namespace
