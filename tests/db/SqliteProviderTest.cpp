// The generic SQLite provider on a real file, with a small database definition of the test's own.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/db/Sqlite.h"
#include "platform/db/StoredProc.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempFolder.h"

namespace {

using db::DataType;
using db::ParamDirection;
using labelkite::test::SqliteFile;
using labelkite::test::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

// The definition's schema, which the tests expect to find in the file once a connection has opened
// it. IF NOT EXISTS lets the script run against a file that already has the tables.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS people (
  id INTEGER PRIMARY KEY,
  name TEXT,
  status TEXT,
  email TEXT,
  password TEXT,
  score REAL,
  location INTEGER
);
CREATE TABLE IF NOT EXISTS visits (
  visit_id INTEGER PRIMARY KEY AUTOINCREMENT,
  person INTEGER,
  note TEXT
);
)sql";

// The markers are spelled :Email and :password. The tests look them up in other letter cases.
// 'Active' is a quoted literal, not a parameter.
constexpr const char* kPeopleQuery =
    "Select id, name, status, email, password, score, location from people where status = 'Active' and "
    "email = :Email and password = :password";

// known_person;1 (id, status OUTPUT): "YES" when a person has that id, else "NO".
// add_visit;1 (person, note, visit_id OUTPUT): one new row; its id, or null when none was inserted.
std::shared_ptr<const db::EmbeddedDatabase> TestDefinition() {
  // Each procedure has its name as callers write it (with ;1), its argument count, and a body run
  // against the file. Its arguments come from the call text's markers in order.
  std::vector<db::EmbeddedProcedure> procedures;
  // The count of 2 covers id and status. The RETURN_VALUE marker in the call text is not an
  // argument, so Input(0) is the id.
  procedures.push_back({"known_person;1", 2, [](db::SqliteStatements& s, const db::ProcedureArguments& a) {
                          const auto rows = s.Run("SELECT 1 FROM people WHERE id = ?", {a.Input(0)});
                          // Output 1 is status. The InputOutput value "START" set by KnownPerson
                          // is replaced by "YES" or "NO".
                          a.SetOutput(1, db::Value::Text(rows.empty() ? "NO" : "YES"));
                        }});
  procedures.push_back({"add_visit;1", 3, [](db::SqliteStatements& s, const db::ProcedureArguments& a) {
                          // RETURNING hands back the new visit_id from the insert itself. A
                          // trigger that aborts the insert makes Run throw, as the
                          // failing-statement test shows.
                          const auto rows =
                              s.Run("INSERT INTO visits (person, note) VALUES (?, ?) RETURNING visit_id",
                                    {a.Input(0), a.Input(1)});
                          // Output 2 reaches the caller's visit_id only when that parameter is
                          // bound for output. When no row comes back, it is set to a null Value.
                          a.SetOutput(2, rows.empty() ? db::Value() : rows.front().at(0));
                        }});
  // Each call builds a new definition object. AFileIsPreparedOncePerDefinition relies on that to
  // count as another definition.
  return std::make_shared<const db::EmbeddedDatabase>(kSchema, std::move(procedures));
}

// Each test gets its own temporary folder and a connection to Testbase in it that is not yet open.
// folder is declared before connection, so it exists when the constructor reads its path and is
// destroyed after the connection.
class SqliteProviderTest : public ::testing::Test {
 protected:
  SqliteProviderTest() {
    connection.ProviderName = "SQLite";
    connection.Database = "Testbase";
    connection.DataFolder = folder.path();
    // A lock time-out given in the SQL Server option form. The locked-file test shows this
    // provider waiting at least that many milliseconds.
    connection.SpecificOptions = {"SQL Server.LockTimeout=6000"};
    connection.Embedded = TestDefinition();
  }

  // Where the provider keeps the Testbase file inside the folder.
  std::filesystem::path File() const { return db::EmbeddedDatabasePath(folder.path(), "Testbase"); }

  // Connects first, so the file exists and has its schema, then opens it directly. The connection
  // is left open.
  SqliteFile Raw() {
    connection.SetConnected(true);
    return SqliteFile(File());
  }

  void AddPerson(int id, const std::string& name, const std::string& status, const std::string& email,
                 const std::string& password) {
    // The values are spliced into the SQL text, so callers pass none containing a single quote.
    // Score 1.5 and location 3 are fixed and read back by FieldsReadTyped.
    Raw().Exec("INSERT INTO people VALUES (" + std::to_string(id) + ", '" + name + "', '" + status + "', '" +
               email + "', '" + password + "', 1.5, 3)");
  }

  // Declares three persistent fields although the query selects seven columns. A declared field
  // must be among the columns, while undeclared ones such as location stay readable.
  db::Query PeopleQuery() {
    db::Query query(connection);
    query.SetSQL(kPeopleQuery);
    query.AddField({"id", DataType::Integer, 0});
    query.AddField({"name", DataType::String, 50});
    query.AddField({"score", DataType::Float, 0});
    return query;
  }

  // id is declared Float, and status is five characters wide and starts as "START". The call text
  // names the RETURN_VALUE, id and status parameters.
  db::StoredProc KnownPerson() {
    db::StoredProc proc(connection);
    proc.SetStoredProcName("known_person;1");
    proc.SetSQL("{:RETURN_VALUE = CALL known_person;1 (:id, :status)}");
    proc.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
    proc.AddParam("id", DataType::Float, 0, ParamDirection::Input);
    proc.AddParam("status", DataType::String, 5, ParamDirection::InputOutput).SetAsString("START");
    return proc;
  }

  TempFolder folder;
  db::Connection connection;
};

// A connection on a new file creates both tables. Rows written directly survive closing and
// reopening the connection.
TEST_F(SqliteProviderTest, OpeningCreatesTheSchemaOnceAndKeepsRows) {
  SqliteFile raw = Raw();
  EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                     "'sqlite_%' ORDER BY name"),
            (Rows{{"people"}, {"visits"}}));
  raw.Exec("INSERT INTO people (id, name) VALUES (7, 'Kept')");

  connection.SetConnected(false);
  EXPECT_FALSE(connection.Connected());
  connection.SetConnected(true);
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(raw.Rows("SELECT id, name FROM people"), (Rows{{"7", "Kept"}}));
}

// Preparing a file (write-ahead log, schema) happens at its first open in the process; a later open
// with the same definition finds it prepared and touches neither, while another definition, or a file
// made anew, is prepared again.
TEST_F(SqliteProviderTest, AFileIsPreparedOncePerDefinition) {
  // Open and close once, so the file exists and has been prepared, then undo part of that by hand.
  connection.SetConnected(true);
  connection.SetConnected(false);
  // Drop a table and leave WAL, so that a second preparation would show up as the table and WAL
  // coming back.
  SqliteFile(File()).Exec("DROP TABLE visits; PRAGMA journal_mode=DELETE");

  // The same definition object: the table stays dropped and the journal stays DELETE, so nothing
  // was prepared again.
  connection.SetConnected(true);
  const Rows tables{{"people"}};
  EXPECT_EQ(SqliteFile(File()).Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                    "'sqlite_%' ORDER BY name"),
            tables);
  EXPECT_EQ(SqliteFile(File()).Rows("PRAGMA journal_mode"), (Rows{{"delete"}}));
  connection.SetConnected(false);

  // A new definition object with the same content counts as another definition, and the file is
  // prepared again.
  connection.Embedded = TestDefinition();
  connection.SetConnected(true);
  EXPECT_EQ(SqliteFile(File()).Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                    "'sqlite_%' ORDER BY name"),
            (Rows{{"people"}, {"visits"}}));
  EXPECT_EQ(SqliteFile(File()).Rows("PRAGMA journal_mode"), (Rows{{"wal"}}));
}

TEST_F(SqliteProviderTest, AFileMadeAnewIsPreparedAgain) {
  connection.SetConnected(true);
  connection.SetConnected(false);
  // Remove the file together with its -wal and -shm files, so the next open finds no file at all.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(File().string() + suffix);

  connection.SetConnected(true);
  EXPECT_EQ(SqliteFile(File()).Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                    "'sqlite_%' ORDER BY name"),
            (Rows{{"people"}, {"visits"}}));
  EXPECT_EQ(SqliteFile(File()).Rows("PRAGMA journal_mode"), (Rows{{"wal"}}));
}

// Sessions opening a new file together: each either prepares it or finds it prepared, none fails.
TEST_F(SqliteProviderTest, SessionsOpeningANewFileTogetherAllConnect) {
  // Eight sessions at once, each with its own connection sharing one definition, on a file none of
  // them has made yet.
  constexpr int kSessions = 8;
  const auto definition = TestDefinition();
  std::vector<std::future<std::string>> opened;
  for (int i = 0; i < kSessions; ++i) {
    // [&] captures folder and definition by reference. Both outlive every future, and each future
    // is read below before the test ends.
    opened.push_back(std::async(std::launch::async, [&] {
      db::Connection session;
      session.ProviderName = "SQLite";
      session.Database = "Testbase";
      session.DataFolder = folder.path();
      session.SpecificOptions = {"SQL Server.LockTimeout=6000"};
      session.Embedded = definition;
      db::Query query(session);
      query.SetSQL("SELECT count(*) AS n FROM visits");
      query.Open();
      // Counting visits in every session shows each one found the schema, whether it prepared the
      // file or not.
      return query.FieldByName("n").AsString();
    }));
  }
  // get() rethrows a session's error, which fails the test.
  for (auto& result : opened) EXPECT_EQ(result.get(), "0");
}

TEST_F(SqliteProviderTest, WithoutADefinitionTheFileGetsNoSchemaAndNoProcedures) {
  // With no definition, the file gets no schema and a procedure name finds nothing to run.
  connection.Embedded = nullptr;
  SqliteFile raw = Raw();
  EXPECT_EQ(raw.Rows("SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
  db::StoredProc proc(connection);
  proc.SetStoredProcName("known_person;1");
  try {
    proc.ExecProc();
    FAIL() << "ran a procedure without a definition";
  } catch (const db::DatabaseError& error) {
    // The provider reports a missing procedure in this wording, name included.
    EXPECT_STREQ(error.what(), "Could not find stored procedure 'known_person;1'.");
  }
}

TEST_F(SqliteProviderTest, OpenFailureCarriesTheClientMessage) {
  // a-file is made as a plain file. One DataFolder then does not exist and the other is a file,
  // not a folder. Both fail with SQLite's own message.
  SqliteFile(folder.path() / "a-file").Exec("CREATE TABLE t (x)");
  for (const char* dataFolder : {"no-such-folder", "a-file"}) {
    SCOPED_TRACE(dataFolder);
    connection.DataFolder = folder.path() / dataFolder;
    try {
      connection.SetConnected(true);
      FAIL() << "opened a database in a folder that is not there";
    } catch (const db::DatabaseError& error) {
      EXPECT_STREQ(error.what(), "unable to open database file");
    }
    // A failed open leaves the connection closed.
    EXPECT_FALSE(connection.Connected());
  }
}

// Turning a new file to WAL needs the whole file; another program holding it makes the open
// wait the lock time-out and then report the lock, and the next open succeeds once it is free.
TEST_F(SqliteProviderTest, ANewFileHeldByAnotherProgramWaitsThenReportsTheLock) {
  // A separate connection through the plain SQLite API creates the file and holds an exclusive
  // transaction on it.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &raw), SQLITE_OK);
  // The deleter closes the handle even when an ASSERT below leaves the test early.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> other(raw, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE held (x); BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);

  // A 50 ms time-out keeps the wait short. The elapsed-time check shows the open waited at least
  // that long.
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

  // COMMIT releases the lock, so the next open succeeds and turns the file to WAL.
  ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  connection.SetConnected(true);
  EXPECT_EQ(Raw().Rows("PRAGMA journal_mode"), (Rows{{"wal"}}));
}

TEST_F(SqliteProviderTest, UnknownProviderIsRefused) {
  // Any provider name other than SQLite is refused, and the connection stays closed.
  connection.ProviderName = "Oracle";
  EXPECT_THROW(connection.SetConnected(true), db::DatabaseError);
  EXPECT_FALSE(connection.Connected());
}

TEST_F(SqliteProviderTest, QueryBindsParametersByNameAndCountsRows) {
  AddPerson(11, "Ann", "Active", "ann@x.example", "pw-ann");
  AddPerson(12, "Bob", "Active", "bob@x.example", "pw-bob");
  AddPerson(13, "Bob Twin", "Active", "bob@x.example", "pw-bob");

  // A parameter is found by its name in any letter case; its value is bound, never spliced into
  // the text, and a parameter set again replaces what it held.
  struct Case {
    std::string parameter, email;
    int rows;
  };
  // Bob and Bob Twin share an email and a password, hence 2 rows. The last email would change the
  // query if spliced into the text, but it is bound and matches nothing.
  const std::vector<Case> cases = {
      {"email", "ann@x.example", 1},
      {"EMAIL", "bob@x.example", 2},
      {"eMail", "nobody@x.example", 0},
      {"email", "' or '1'='1", 0},
  };
  db::Query query = PeopleQuery();
  // Set once here, then overwritten each round through "Password", the same parameter in other
  // letters.
  query.ParamByName("password").SetAsString("pw-bob");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter + " = " + c.email);
    // Each round closes before setting values and reopens after, so RecordCount reflects that
    // round's values.
    query.Close();
    query.ParamByName(c.parameter).SetAsString(c.email);
    query.ParamByName("Password").SetAsString(c.email == "ann@x.example" ? "pw-ann" : "pw-bob");
    query.Open();
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), c.rows);
  }
}

TEST_F(SqliteProviderTest, FieldsReadTyped) {
  // The name carries markup, which must come back unchanged.
  AddPerson(42, "Ann <b>Lee</b>", "Active", "ann@x.example", "pw");
  db::Query query = PeopleQuery();
  query.ParamByName("EMAIL").SetAsString("ann@x.example");
  query.ParamByName("password").SetAsString("pw");
  query.Open();
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName("id").AsInteger(), 42);
  EXPECT_EQ(query.FieldByName("NAME").AsString(), "Ann <b>Lee</b>");
  EXPECT_DOUBLE_EQ(query.FieldByName("score").AsFloat(), 1.5);
  // location is not a declared field, yet it can be read, and as text it gives "3".
  EXPECT_EQ(query.FieldByName("location").AsString(), "3");
  EXPECT_THROW(query.FieldByName("no_such_column"), db::DatabaseError);

  query.Close();
  query.Close();  // closing a closed query does nothing
  EXPECT_FALSE(query.Active());
  // A closed query counts 0 rows and offers no fields.
  EXPECT_EQ(query.RecordCount(), 0);
  EXPECT_THROW(query.FieldByName("id"), db::DatabaseError);
}

TEST_F(SqliteProviderTest, RowsStayReadableInTurn) {
  AddPerson(1, "One", "Active", "same@x.example", "pw");
  AddPerson(2, "Two", "Active", "same@x.example", "pw");
  db::Query query = PeopleQuery();
  query.ParamByName("Email").SetAsString("same@x.example");
  query.ParamByName("password").SetAsString("pw");
  query.Open();
  std::vector<std::string> names;
  // Next moves one row at a time until Eof. The test expects the rows in the order One, Two.
  for (; !query.Eof(); query.Next()) names.push_back(query.FieldByName("name").AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
}

TEST_F(SqliteProviderTest, MissingPersistentFieldFailsTheOpen) {
  db::Query query(connection);
  // The query selects only id while name is declared, so Open fails naming the missing field. The
  // connection it opened stays open.
  query.SetSQL("Select id from people where email = :Email");
  query.AddField({"id", DataType::Integer, 0});
  query.AddField({"name", DataType::String, 50});
  query.ParamByName("Email").SetAsString("x");
  try {
    query.Open();
    FAIL() << "opened without a declared column";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'name' not found");
  }
  EXPECT_FALSE(query.Active());
  EXPECT_TRUE(connection.Connected());
}

TEST_F(SqliteProviderTest, IntegerFieldOutOfRangeRaises) {
  AddPerson(1, "Big", "Active", "big@x.example", "pw");
  // 2147483648 is one more than the largest 32-bit int. AsInteger must throw, while AsString still
  // shows the stored value.
  Raw().Exec("UPDATE people SET id = 2147483648");
  db::Query query = PeopleQuery();
  query.ParamByName("Email").SetAsString("big@x.example");
  query.ParamByName("password").SetAsString("pw");
  query.Open();
  EXPECT_THROW(query.FieldByName("id").AsInteger(), db::DatabaseError);
  EXPECT_EQ(query.FieldByName("id").AsString(), "2147483648");
}

TEST_F(SqliteProviderTest, QueryOpensAClosedConnection) {
  db::Query query = PeopleQuery();
  query.ParamByName("Email").SetAsString("a");
  query.ParamByName("password").SetAsString("b");
  ASSERT_FALSE(connection.Connected());
  query.Open();
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(query.RecordCount(), 0);
}

TEST_F(SqliteProviderTest, ProcedureGetsItsArgumentsInCallOrderAndReturnsZero) {
  // Ids 1001 and -12 exist; 1002 and 0 do not, which covers a zero id.
  Raw().Exec("INSERT INTO people (id) VALUES (1001), (-12)");
  db::StoredProc proc = KnownPerson();
  struct Case {
    double id;
    const char* status;
  };
  for (const Case c : {Case{1001, "YES"}, Case{1002, "NO"}, Case{-12, "YES"}, Case{0, "NO"}}) {
    SCOPED_TRACE(c.id);
    // ID and Status differ in letter case from the declared names. Each round's id replaces the
    // last, and the procedure overwrites status every time.
    proc.ParamByName("ID").SetAsFloat(c.id);
    proc.ExecProc();
    EXPECT_EQ(proc.ParamByName("Status").AsString(), c.status);
    // The body never sets RETURN_VALUE, yet it reads 0 after a successful run.
    EXPECT_EQ(proc.ParamByName("RETURN_VALUE").AsInteger(), 0);
  }
}

TEST_F(SqliteProviderTest, ProcedureOutputsReachOnlyParametersBoundForOutput) {
  db::StoredProc proc(connection);
  // There is no RETURN_VALUE marker here, so the three markers are the procedure's three
  // arguments.
  proc.SetSQL("{CALL add_visit;1 (:person, :note, :visit_id)}");
  proc.AddParam("person", DataType::Integer, 0, ParamDirection::Input).SetAsInteger(5);
  proc.AddParam("note", DataType::String, 20, ParamDirection::Input).SetAsString("first");
  // visit_id is bound as Input only. The procedure's output is dropped and 99 stays, while the row
  // still goes in with visit_id 1.
  proc.AddParam("visit_id", DataType::Integer, 0, ParamDirection::Input).SetAsInteger(99);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("visit_id").AsInteger(), 99);
  EXPECT_EQ(Raw().Rows("SELECT visit_id, person, note FROM visits"), (Rows{{"1", "5", "first"}}));
}

TEST_F(SqliteProviderTest, AFailingStatementInAProcedureRaisesSqlitesMessage) {
  db::StoredProc proc(connection);
  proc.SetSQL("{CALL add_visit;1 (:person, :note, :visit_id)}");
  proc.AddParam("person", DataType::Integer, 0, ParamDirection::Input).SetAsInteger(5);
  proc.AddParam("note", DataType::String, 20, ParamDirection::Input).SetAsString("refused");
  proc.AddParam("visit_id", DataType::Integer, 0, ParamDirection::InputOutput).SetAsInteger(1);
  // The trigger aborts every insert into visits with its own message.
  Raw().Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON visits BEGIN SELECT RAISE(ABORT, 'visit rejected'); END");
  try {
    proc.ExecProc();
    FAIL() << "the refused insert did not raise";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "visit rejected");
  }
  // The failed run leaves an InputOutput parameter at the value it held.
  EXPECT_EQ(proc.ParamByName("visit_id").AsInteger(), 1);
}

TEST_F(SqliteProviderTest, UnknownProcedureRaisesAndLeavesParameters) {
  db::StoredProc proc(connection);
  // The definition has no procedure with this name.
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
  // When nothing ran, RETURN_VALUE stays null rather than reading 0.
  EXPECT_TRUE(proc.ParamByName("RETURN_VALUE").IsNull());
}

TEST_F(SqliteProviderTest, WrongNumberOfArgumentsRaisesBeforeTheProcedureRuns) {
  db::StoredProc proc(connection);
  // Two markers for a three-argument procedure. The count check fails before the body runs, so no
  // visit row appears.
  proc.SetSQL("{CALL add_visit;1 (:person, :note)}");
  proc.AddParam("person", DataType::Integer, 0, ParamDirection::Input).SetAsInteger(5);
  proc.AddParam("note", DataType::String, 20, ParamDirection::Input).SetAsString("short");
  try {
    proc.ExecProc();
    FAIL() << "ran with a missing argument";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(),
                 "Procedure or function 'add_visit;1' expects 3 parameters, but 2 were supplied.");
  }
  EXPECT_EQ(Raw().Rows("SELECT count(*) FROM visits"), (Rows{{"0"}}));
}

TEST_F(SqliteProviderTest, CallTextNamingAnUndeclaredParameterRaises) {
  db::StoredProc proc(connection);
  // The status marker names no declared parameter, so the call is refused.
  proc.SetSQL("{CALL known_person;1 (:id, :status)}");
  proc.AddParam("id", DataType::Integer, 0, ParamDirection::Input);
  EXPECT_THROW(proc.ExecProc(), db::DatabaseError);
}

// With no SetSQL, the call is built from the procedure name and the declared parameters. The
// Result parameter is the return value, and id and status are the arguments in declaration order,
// which is why id 5 yields "YES".
TEST_F(SqliteProviderTest, CallTextIsBuiltFromTheNameWhenNotGiven) {
  Raw().Exec("INSERT INTO people (id) VALUES (5)");
  db::StoredProc proc(connection);
  proc.SetStoredProcName("known_person;1");
  proc.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
  proc.AddParam("id", DataType::Integer, 0, ParamDirection::Input).SetAsInteger(5);
  proc.AddParam("status", DataType::String, 5, ParamDirection::InputOutput);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("status").AsString(), "YES");
  // The return value, read as text, is "0".
  EXPECT_EQ(proc.ParamByName("RETURN_VALUE").AsString(), "0");
}

}  // namespace
