// The ODBC session code through a real driver manager and driver: unixODBC with the SQLite ODBC
// driver, which runs our statement code unchanged where no SQL Server can run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/CodePage.h"
#include "platform/db/Error.h"
#include "platform/db/OdbcSession.h"
#include "platform/db/Param.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempFolder.h"

namespace {

using db::DataType;
using db::Param;
using db::ParamDirection;
using labelkite::test::SqliteFile;
using Rows = std::vector<std::vector<std::string>>;

class OdbcSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(LABELKITE_SQLITE_ODBC_DRIVER)) {
      GTEST_SKIP() << "the SQLite ODBC driver " << LABELKITE_SQLITE_ODBC_DRIVER
                   << " is not installed (Debian package libsqliteodbc, installed by scripts/setup)";
    }
    SqliteFile(File()).Exec(
        "CREATE TABLE numbers (n INTEGER PRIMARY KEY, name TEXT);"
        "INSERT INTO numbers VALUES (1, 'one'), (2, 'two'), (3, 'three');"
        "CREATE TABLE people (name TEXT)");
    session_ = std::make_unique<db::odbc::Session>(ConnectionString(), db::CodePage("windows-1252"),
                                                   std::chrono::seconds(15));
  }

  std::filesystem::path File() const { return folder_.path() / "odbc.db"; }

  // The driver named by its file, so that no driver needs registering; StepAPI makes it step rows as
  // they are fetched, so that a statement left unread keeps its cursor open inside SQLite.
  std::string ConnectionString() const {
    return std::string("Driver=") + LABELKITE_SQLITE_ODBC_DRIVER + ";Database=" + File().string() +
           ";StepAPI=1";
  }

  // The rows of a query, each column as text.
  Rows Texts(const std::string& sql, const std::vector<Param>& params = {}) {
    const db::ResultSet result = session_->Query(sql, params);
    Rows rows;
    for (const auto& row : result.rows) {
      auto& texts = rows.emplace_back();
      for (const auto& value : row) texts.push_back(value.AsString());
    }
    return rows;
  }

  labelkite::test::TempFolder folder_;
  std::unique_ptr<db::odbc::Session> session_;
};

TEST_F(OdbcSessionTest, RunsQueriesWithBoundParameters) {
  std::vector<Param> params = {{"low", DataType::Integer, 0, ParamDirection::Input},
                               {"name", DataType::String, 10, ParamDirection::Input}};
  params[0].SetAsInteger(2);
  params[1].SetAsString("three");
  EXPECT_EQ(Texts("SELECT n, name FROM numbers WHERE n >= :low AND name <> :name ORDER BY n", params),
            (Rows{{"2", "two"}}));
}

// Whatever failed, the next statement on the same connection runs.
TEST_F(OdbcSessionTest, AFailedStatementLeavesTheConnectionUsable) {
  struct Failure {
    const char* what;
    const char* sql;
    const char* message;
  };
  const std::vector<Failure> failures = {
      {"missing table", "SELECT * FROM nowhere", "no such table: nowhere"},
      {"constraint", "INSERT INTO numbers VALUES (1, 'again')", "UNIQUE constraint failed"},
      {"syntax", "SELEC 1", "syntax error"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    try {
      session_->Execute(failure.sql);
      FAIL() << "ran " << failure.sql;
    } catch (const db::DatabaseError& error) {
      EXPECT_NE(std::string(error.what()).find(failure.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(Texts("SELECT count(*) FROM numbers"), (Rows{{"3"}}));
  }
}

// A call that leaves its rows unread (a procedure call reads none) closes its cursor: the table is
// free for the next statement on the connection, which SQLite refuses while a cursor reads it.
TEST_F(OdbcSessionTest, ACallWhoseRowsWereNotReadLeavesNoCursorBehind) {
  std::vector<Param> none;
  session_->Call("SELECT n FROM numbers", none);
  EXPECT_NO_THROW(session_->Execute("DROP TABLE numbers"));
  EXPECT_EQ(Texts("SELECT count(*) FROM sqlite_master WHERE name = 'numbers'"), (Rows{{"0"}}));
}

TEST_F(OdbcSessionTest, AFailureWhileFetchingLeavesTheConnectionUsable) {
  // The third row fails as it is fetched, after two were read.
  session_->Execute("CREATE TABLE counts (c INTEGER); INSERT INTO counts VALUES (1), (2), (3), (4)");
  try {
    Texts("SELECT CASE WHEN c = 3 THEN abs(-9223372036854775807 - 1) ELSE c END FROM counts ORDER BY rowid");
    FAIL() << "read a row that overflows";
  } catch (const db::DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("integer overflow"), std::string::npos) << error.what();
  }
  EXPECT_NO_THROW(session_->Execute("DROP TABLE counts"));
  EXPECT_NO_THROW(session_->Execute("DROP TABLE numbers"));
}

// Text parameters are converted to the code page before the driver sees them, and texts read back are
// converted from it: the driver stores and returns the code page's bytes unchanged.
TEST_F(OdbcSessionTest, TextsTravelInTheCodePage) {
  std::vector<Param> params = {{"name", DataType::String, 50, ParamDirection::Input}};
  params[0].SetAsString("j\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC");
  session_->Execute("DELETE FROM people");
  std::vector<Param> insert = params;
  session_->Call("INSERT INTO people VALUES (:name)", insert);
  EXPECT_EQ(SqliteFile(File()).Rows("SELECT hex(name) FROM people"), (Rows{{"6AF67267203F3F"}}));
  EXPECT_EQ(Texts("SELECT name FROM people"), (Rows{{"j\xC3\xB6rg ??"}}));
}

}  // namespace
