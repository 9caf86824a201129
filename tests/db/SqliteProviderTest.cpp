#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/db/Sqlite.h"
#include "platform/db/StoredProc.h"
#include "tests/db/TestSupport.h"

namespace {

using db::DataType;
using db::ParamDirection;
using dbtest::RawDatabase;
using dbtest::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

class SqliteProviderTest : public ::testing::Test {
 protected:
  SqliteProviderTest() {
    connection.ProviderName = "SQLite";
    connection.Database = "Scrapvault_old";
    connection.DataFolder = folder.path();
    connection.SpecificOptions = {"SQL Server.LockTimeout=6000"};
  }

  RawDatabase Raw() {
    connection.SetConnected(true);
    return RawDatabase(db::EmbeddedDatabasePath(folder.path(), "Scrapvault_old"));
  }

  void AddPerson(int id, const std::string& name, const std::string& status, const std::string& email,
                 const std::string& password) {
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
    query.SetSQL(dbtest::kLoginSql);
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
    for (const auto& field : fields) query.AddField(field);
    return query;
  }

  db::StoredProc ValidateJobNo() {
    db::StoredProc proc(connection);
    proc.SetStoredProcName("UNIGUI_validate_jobno;1");
    proc.SetSQL("{:RETURN_VALUE = CALL UNIGUI_validate_jobno;1 (:jobno, :ret_status)}");
    proc.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
    proc.AddParam("jobno", DataType::Float, 0, ParamDirection::Input);
    proc.AddParam("ret_status", DataType::String, 5, ParamDirection::InputOutput).SetAsString("TRUE");
    return proc;
  }

  TempFolder folder;
  db::Connection connection;
};

TEST_F(SqliteProviderTest, OpeningCreatesTheSchemaOnceAndKeepsRows) {
  RawDatabase raw = Raw();
  EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                     "'sqlite_%' ORDER BY name"),
            (Rows{{"Respperson"}, {"databearingdevices"}, {"jobs"}}));
  EXPECT_EQ(raw.Rows("SELECT group_concat(name, ',') FROM pragma_table_info('Respperson')"),
            (Rows{{"respperson_id,company_id,respperson_name,E_First,emp_id,E_Email,Passwor,"
                   "location,E_rights,Respperson_rights,restricted_item_access"}}));
  raw.Exec("INSERT INTO jobs VALUES (7)");

  connection.SetConnected(false);
  EXPECT_FALSE(connection.Connected());
  connection.SetConnected(true);
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(raw.Rows("SELECT jobno FROM jobs"), (Rows{{"7"}}));
}

TEST_F(SqliteProviderTest, OpenFailureCarriesTheClientMessage) {
  connection.DataFolder = folder.path() / "no-such-folder";
  try {
    connection.SetConnected(true);
    FAIL() << "opened a database in a missing folder";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "unable to open database file");
  }
  EXPECT_FALSE(connection.Connected());
}

// Turning a new file to WAL needs the whole file; another program holding it makes the open
// wait the lock time-out and then report the lock, and the next open succeeds once it is free.
TEST_F(SqliteProviderTest, ANewFileHeldByAnotherProgramWaitsThenReportsTheLock) {
  sqlite3* raw = nullptr;
  const auto file = db::EmbeddedDatabasePath(folder.path(), "Scrapvault_old");
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> other(raw, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE held (x); BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);

  connection.SpecificOptions = {"SQL Server.LockTimeout=50"};
  const auto start = std::chrono::steady_clock::now();
  try {
    connection.SetConnected(true);
    FAIL() << "opened a file another program holds";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "database is locked");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_FALSE(connection.Connected());

  ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  connection.SetConnected(true);
  EXPECT_EQ(Raw().Rows("PRAGMA journal_mode"), (Rows{{"wal"}}));
}

TEST_F(SqliteProviderTest, UnknownProviderIsRefused) {
  connection.ProviderName = "Oracle";
  EXPECT_THROW(connection.SetConnected(true), db::DatabaseError);
  EXPECT_FALSE(connection.Connected());
}

TEST_F(SqliteProviderTest, LoginQueryCountsMatchingActiveRows) {
  AddPerson(11, "Ann", "Active", "ann@x.example", "pw-ann");
  AddPerson(12, "Bob", "Active", "bob@x.example", "pw-bob");
  AddPerson(13, "Bob Twin", "Active", "bob@x.example", "pw-bob");
  AddPerson(14, "Cid", "Left", "cid@x.example", "pw-cid");

  struct Case {
    std::string user, password;
    int rows;
  };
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
    query.Close();
    query.ParamByName("Username").SetAsString(c.user);
    query.ParamByName("Password").SetAsString(c.password);
    query.Open();
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), c.rows);
  }
}

TEST_F(SqliteProviderTest, LoginRowFieldsReadTyped) {
  AddPerson(42, "Ann <b>Lee</b>", "Active", "ann@x.example", "pw");
  db::Query query = LoginQuery();
  query.ParamByName("USERNAME").SetAsString("ann@x.example");
  query.ParamByName("password").SetAsString("pw");
  query.Open();
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName("respperson_id").AsInteger(), 42);
  EXPECT_EQ(query.FieldByName("RESPPERSON_NAME").AsString(), "Ann <b>Lee</b>");
  EXPECT_DOUBLE_EQ(query.FieldByName("E_rights").AsFloat(), 1.5);
  EXPECT_EQ(query.FieldByName("location").AsString(), "3");
  EXPECT_THROW(query.FieldByName("no_such_column"), db::DatabaseError);

  query.Close();
  query.Close();  // closing a closed query does nothing
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RecordCount(), 0);
  EXPECT_THROW(query.FieldByName("respperson_id"), db::DatabaseError);
}

TEST_F(SqliteProviderTest, RowsStayReadableInTurn) {
  AddPerson(1, "One", "Active", "same@x.example", "pw");
  AddPerson(2, "Two", "Active", "same@x.example", "pw");
  db::Query query = LoginQuery();
  query.ParamByName("Username").SetAsString("same@x.example");
  query.ParamByName("password").SetAsString("pw");
  query.Open();
  std::vector<std::string> names;
  for (; !query.Eof(); query.Next()) names.push_back(query.FieldByName("respperson_name").AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
}

TEST_F(SqliteProviderTest, MissingPersistentFieldFailsTheOpen) {
  db::Query query(connection);
  query.SetSQL("Select respperson_id from Respperson where E_Email = :Username");
  query.AddField({"respperson_id", DataType::Integer, 0});
  query.AddField({"respperson_name", DataType::String, 50});
  query.ParamByName("Username").SetAsString("x");
  try {
    query.Open();
    FAIL() << "opened without a declared column";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'respperson_name' not found");
  }
  EXPECT_FALSE(query.Active());
  EXPECT_TRUE(connection.Connected());
}

TEST_F(SqliteProviderTest, IntegerFieldOutOfRangeRaises) {
  AddPerson(1, "Big", "Active", "big@x.example", "pw");
  Raw().Exec("UPDATE Respperson SET respperson_id = 2147483648");
  db::Query query = LoginQuery();
  query.ParamByName("Username").SetAsString("big@x.example");
  query.ParamByName("password").SetAsString("pw");
  query.Open();
  EXPECT_THROW(query.FieldByName("respperson_id").AsInteger(), db::DatabaseError);
  EXPECT_EQ(query.FieldByName("respperson_id").AsString(), "2147483648");
}

TEST_F(SqliteProviderTest, QueryOpensAClosedConnection) {
  db::Query query = LoginQuery();
  query.ParamByName("Username").SetAsString("a");
  query.ParamByName("password").SetAsString("b");
  ASSERT_FALSE(connection.Connected());
  query.Open();
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(query.RecordCount(), 0);
}

TEST_F(SqliteProviderTest, JobNumberCheckAnswersByKnownJobs) {
  Raw().Exec("INSERT INTO jobs VALUES (1001), (-12), (2147483647)");
  db::StoredProc proc = ValidateJobNo();
  struct Case {
    double jobno;
    const char* status;
  };
  for (const Case c : {Case{1001, "TRUE"}, Case{1002, "FALSE"}, Case{-12, "TRUE"}, Case{0, "FALSE"},
                       Case{2147483647, "TRUE"}, Case{-2147483648.0, "FALSE"}}) {
    SCOPED_TRACE(c.jobno);
    proc.ParamByName("JOBNO").SetAsFloat(c.jobno);
    proc.ExecProc();
    EXPECT_EQ(proc.ParamByName("Ret_Status").AsString(), c.status);
    EXPECT_EQ(proc.ParamByName("RETURN_VALUE").AsInteger(), 0);
  }
}

TEST_F(SqliteProviderTest, UnknownProcedureRaisesAndLeavesParameters) {
  db::StoredProc proc(connection);
  proc.SetSQL("{:RETURN_VALUE = CALL UNIGUI_nothing;1 (:a)}");
  proc.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
  proc.AddParam("a", DataType::String, 5, ParamDirection::InputOutput).SetAsString("kept");
  try {
    proc.ExecProc();
    FAIL() << "ran a missing procedure";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "Could not find stored procedure 'UNIGUI_nothing;1'.");
  }
  EXPECT_EQ(proc.ParamByName("a").AsString(), "kept");
  EXPECT_TRUE(proc.ParamByName("RETURN_VALUE").IsNull());
}

TEST_F(SqliteProviderTest, CallTextNamingAnUndeclaredParameterRaises) {
  db::StoredProc proc(connection);
  proc.SetSQL("{CALL UNIGUI_validate_jobno;1 (:jobno, :status)}");
  proc.AddParam("jobno", DataType::Integer, 0, ParamDirection::Input);
  EXPECT_THROW(proc.ExecProc(), db::DatabaseError);
}

TEST_F(SqliteProviderTest, CallTextIsBuiltFromTheNameWhenNotGiven) {
  Raw().Exec("INSERT INTO jobs VALUES (5)");
  db::StoredProc proc(connection);
  proc.SetStoredProcName("UNIGUI_validate_jobno;1");
  proc.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
  proc.AddParam("jobno", DataType::Integer, 0, ParamDirection::Input).SetAsInteger(5);
  proc.AddParam("ret_status", DataType::String, 5, ParamDirection::InputOutput);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("ret_status").AsString(), "TRUE");
  EXPECT_EQ(proc.ParamByName("RETURN_VALUE").AsString(), "0");
}

}  // namespace
