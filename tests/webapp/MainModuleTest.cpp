/*
 * Checks TUniMainModule against a fresh embedded SQLite database file created in each test's own
 * temp folder. Each test builds a module from the Embedded deployment, which connects it at once.
 * Most tests then drive AddProc, which runs the AddDeviceHDD procedure. Results are checked
 * through the ODBC statement that BuildStatement makes from the procedure's SQL and parameters, or
 * by reading the same database file with Raw. The last test covers which module UniMainModule()
 * returns for a thread while CurrentMainModuleScope objects are open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/CodePage.h"
#include "platform/db/Error.h"
#include "platform/db/OdbcStatement.h"
#include "platform/db/Sqlite.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempFolder.h"
#include "webapp/MainModule.h"

namespace {

using labelkite::test::SqliteFile;
using labelkite::test::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

class MainModuleTest : public ::testing::Test {
 protected:
  // DbServer and DbPassword only need to come through unchanged. DbCodePage is left at its
  // default, which the first test expects to read as windows-1252.
  MainModuleDeployment Embedded(const std::filesystem::path& folder) const {
    return MainModuleDeployment{.DbProvider = "SQLite",
                                .DbServer = "db.invalid",
                                .DbPassword = "Secret-123456",
                                .DataFolder = folder,
                                .ImageFolder = folder / "HDDImage" / "",
                                .Vision = {}};
  }

  // Resolves the file through db::EmbeddedDatabasePath, as the module does. The default name is
  // the one the first test expects in uniconn.Database, so Raw() reads the file the module writes.
  SqliteFile Raw(std::string_view database = "Scrapvault_old") {
    return SqliteFile(db::EmbeddedDatabasePath(folder.path(), database));
  }

  // Ordering by the generated id gives rows in recording order, so a row list can be compared
  // whole.
  static constexpr const char* kDriveColumns =
      "SELECT hddsize, manufacturer, respperson_id, jobno, serialno, image_name FROM "
      "databearingdevices ORDER BY databearingdevices_id";

  TempFolder folder;
};

TEST_F(MainModuleTest, ConnectsAsItIsCreatedWithTheSessionSettings) {
  // Construction alone must connect; that is what creates Scrapvault_old.db in the folder.
  TUniMainModule module(Embedded(folder.path()));
  EXPECT_TRUE(module.uniconn.Connected());
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "Scrapvault_old.db"));
  EXPECT_EQ(module.uniconn.ProviderName, "SQLite");
  EXPECT_EQ(module.uniconn.Server, "db.invalid");
  EXPECT_EQ(module.uniconn.Password, "Secret-123456");
  EXPECT_EQ(module.uniconn.Port, 14331);
  EXPECT_EQ(module.uniconn.Database, "Scrapvault_old");
  EXPECT_EQ(module.uniconn.Username, "sa");
  EXPECT_FALSE(module.uniconn.LoginPrompt);
  EXPECT_EQ(module.uniconn.CodePage, "windows-1252");
  EXPECT_EQ(module.uniconn.LockTimeoutMs(), 6000);
  EXPECT_EQ(module.uniconn.SpecificOption("SQL Server", "MultipleActiveResultSets"), "True");
  EXPECT_EQ(module.Deployment().DbPassword, "Secret-123456");
  EXPECT_EQ(module.Deployment().DataFolder, folder.path());
}

TEST_F(MainModuleTest, CompiledDeploymentUsesTheProgramFolder) {
  const MainModuleDeployment compiled = MainModuleDeployment::Compiled();
  EXPECT_EQ(compiled.DataFolder, db::ProgramFolder());
  EXPECT_FALSE(compiled.DbProvider.empty());
  EXPECT_NO_THROW(db::CodePage{compiled.DbCodePage}) << compiled.DbCodePage;
}

TEST_F(MainModuleTest, TheConnectionTakesTheDeploymentsCodePage) {
  MainModuleDeployment deployment = Embedded(folder.path());
  deployment.DbCodePage = "windows-1250";
  TUniMainModule module(deployment);
  EXPECT_EQ(module.uniconn.CodePage, "windows-1250");
}

TEST_F(MainModuleTest, CreationFailsWithTheClientMessage) {
  try {
    // The "missing" subfolder does not exist, so SQLite cannot create the file there. Its own
    // error text must reach the caller unchanged as a db::DatabaseError.
    TUniMainModule module(Embedded(folder.path() / "missing"));
    FAIL() << "module created without its database";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "unable to open database file");
  }
}

TEST_F(MainModuleTest, RecordingCallIsSentAsDeclared) {
  TUniMainModule module(Embedded(folder.path()));
  EXPECT_EQ(module.AddDeviceHDD.StoredProcName(), "UNIGUI_add_dbdevices_hdd;1");
  // Before the first recording, every parameter is null.
  for (const auto& param : module.AddDeviceHDD.Params()) EXPECT_TRUE(param.IsNull()) << param.Name();

  const auto statement = db::odbc::BuildStatement(module.AddDeviceHDD.SQL(), module.AddDeviceHDD.Params(),
                                                  db::CodePage(module.uniconn.CodePage));
  // The return value is the first binding and databearingdevices_id the last. The id is
  // input-output, so one call's id is sent into the next call.
  EXPECT_EQ(statement.text, "{? = CALL UNIGUI_add_dbdevices_hdd;1 (?, ?, ?, ?, ?, ?, ?)}");
  std::vector<SQLSMALLINT> directions;
  std::vector<SQLSMALLINT> types;
  std::vector<SQLULEN> sizes;
  for (const auto& b : statement.bindings) {
    directions.push_back(b.ioType);
    types.push_back(b.sqlType);
    sizes.push_back(b.columnSize);
  }
  EXPECT_EQ(directions, (std::vector<SQLSMALLINT>{SQL_PARAM_OUTPUT, SQL_PARAM_INPUT, SQL_PARAM_INPUT,
                                                  SQL_PARAM_INPUT, SQL_PARAM_INPUT, SQL_PARAM_INPUT,
                                                  SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT}));
  EXPECT_EQ(types, (std::vector<SQLSMALLINT>{SQL_INTEGER, SQL_VARCHAR, SQL_VARCHAR, SQL_INTEGER, SQL_INTEGER,
                                             SQL_VARCHAR, SQL_VARCHAR, SQL_INTEGER}));
  EXPECT_EQ(sizes, (std::vector<SQLULEN>{10, 10, 50, 10, 10, 50, 100, 10}));
  // The id binding starts out as SQL_NULL_DATA because no recording has set it yet.
  EXPECT_EQ(statement.bindings[7].indicator, SQL_NULL_DATA);
}

TEST_F(MainModuleTest, RecordingReturnsTheNewIdAndStoresTheDrive) {
  TUniMainModule module(Embedded(folder.path()));
  const std::string id = module.AddProc("2TB", "Seagate", "ZA1B2C3", "camera_1.png", 42, 1001);
  EXPECT_EQ(Raw().Rows("SELECT databearingdevices_id FROM databearingdevices"), (Rows{{id}}));
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(Raw().Rows(kDriveColumns), (Rows{{"2TB", "Seagate", "42", "1001", "ZA1B2C3", "camera_1.png"}}));
}

TEST_F(MainModuleTest, SecondRecordingSendsTheFirstIdBackIn) {
  TUniMainModule module(Embedded(folder.path()));
  const std::string first = module.AddProc("1TB", "WD", "S1", "a.png", 1, 2);
  const auto next = db::odbc::BuildStatement(module.AddDeviceHDD.SQL(), module.AddDeviceHDD.Params(),
                                             db::CodePage(module.uniconn.CodePage));
  std::int32_t sent = 0;
  // The id binding holds a 32-bit integer whose indicator is its byte length (4). Its value must
  // equal the text id the first AddProc returned.
  std::memcpy(&sent, next.bindings[7].buffer.data(), sizeof sent);
  EXPECT_EQ(next.bindings[7].indicator, static_cast<SQLLEN>(sizeof sent));
  EXPECT_EQ(std::to_string(sent), first);

  const std::string second = module.AddProc("1TB", "WD", "S2", "b.png", 1, 2);
  EXPECT_NE(second, first);
  EXPECT_EQ(module.AddDeviceHDD.ParamByName("databearingdevices_id").AsString(), second);
  EXPECT_EQ(Raw().Rows("SELECT databearingdevices_id FROM databearingdevices ORDER BY 1"),
            (Rows{{first}, {second}}));
}

TEST_F(MainModuleTest, NullOutputGivesEmptyText) {
  TUniMainModule module(Embedded(folder.path()));
  const std::string first = module.AddProc("1TB", "WD", "S1", "a.png", 1, 2);
  ASSERT_FALSE(first.empty());
  // A procedure that inserts nothing leaves its output null.
  Raw().Exec("CREATE TRIGGER skip BEFORE INSERT ON databearingdevices BEGIN SELECT RAISE(IGNORE); END");
  EXPECT_EQ(module.AddProc("1TB", "WD", "S2", "b.png", 1, 2), "");
  EXPECT_TRUE(module.AddDeviceHDD.ParamByName("databearingdevices_id").IsNull());
}

TEST_F(MainModuleTest, ZeroAndEmptyInputsReachTheProcedureUnchanged) {
  TUniMainModule module(Embedded(folder.path()));
  // Empty texts must arrive as text, not NULL, and zeros must arrive as integers. The
  // concatenation of the four texts is then "".
  module.AddProc("", "", "", "", 0, 0);
  EXPECT_EQ(Raw().Rows("SELECT typeof(hddsize), typeof(manufacturer), typeof(serialno), "
                       "typeof(image_name), hddsize || manufacturer || serialno || image_name, "
                       "typeof(respperson_id), respperson_id, typeof(jobno), jobno "
                       "FROM databearingdevices"),
            (Rows{{"text", "text", "text", "text", "", "integer", "0", "integer", "0"}}));
}

TEST_F(MainModuleTest, LongTextsAreNotShortened) {
  TUniMainModule module(Embedded(folder.path()));
  // These texts are longer than the column sizes declared for the text bindings, at most 100.
  // -2147483647 - 1 gives INT32_MIN, which the literal 2147483648 cannot express as an int.
  const std::string size(25, '8');
  const std::string image = std::string(180, 'x') + ".png";
  module.AddProc(size, "M", "S", image, -1, -2147483647 - 1);
  EXPECT_EQ(Raw().Rows(kDriveColumns), (Rows{{size, "M", "-1", "-2147483648", "S", image}}));
}

TEST_F(MainModuleTest, RecordingReopensAClosedConnectionWithItsCurrentSettings) {
  TUniMainModule module(Embedded(folder.path()));
  // The connection is closed and the database name is changed before the call. AddProc must
  // reconnect with the changed name, so the row lands in Scrapvault_other and the original stays
  // empty.
  module.uniconn.SetConnected(false);
  module.uniconn.Database = "Scrapvault_other";
  const std::string id = module.AddProc("4TB", "Toshiba", "T1", "c.png", 3, 4);
  EXPECT_TRUE(module.uniconn.Connected());
  EXPECT_EQ(Raw("Scrapvault_other").Rows("SELECT databearingdevices_id FROM databearingdevices"),
            (Rows{{id}}));
  EXPECT_EQ(Raw().Rows("SELECT count(*) FROM databearingdevices"), (Rows{{"0"}}));
}

TEST_F(MainModuleTest, FailingProcedureRaisesAndKeepsTheValuesJustSet) {
  TUniMainModule module(Embedded(folder.path()));
  const std::string first = module.AddProc("1TB", "WD", "S1", "a.png", 1, 2);
  // RAISE(ABORT) makes the procedure fail with the given message. That message becomes the
  // DatabaseError text.
  Raw().Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON databearingdevices "
      "BEGIN SELECT RAISE(ABORT, 'drive rejected'); END");
  try {
    module.AddProc("8TB", "HGST", "S9", "z.png", 7, 9);
    FAIL() << "the refused recording did not raise";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "drive rejected");
  }
  // The failed call leaves the values set for it in the parameters. The id parameter still holds
  // the first call's id, and only the first row exists.
  EXPECT_EQ(module.AddDeviceHDD.ParamByName("hddsize").AsString(), "8TB");
  EXPECT_EQ(module.AddDeviceHDD.ParamByName("image_name").AsString(), "z.png");
  EXPECT_EQ(module.AddDeviceHDD.ParamByName("jobno").AsInteger(), 9);
  EXPECT_EQ(module.AddDeviceHDD.ParamByName("databearingdevices_id").AsString(), first);
  EXPECT_EQ(Raw().Rows("SELECT count(*) FROM databearingdevices"), (Rows{{"1"}}));
}

TEST_F(MainModuleTest, SessionsRecordingAtOnceGetDistinctIds) {
  constexpr int kSessions = 4;
  constexpr int kRecordings = 25;
  std::vector<std::future<std::vector<std::string>>> sessions;
  for (int s = 0; s < kSessions; ++s) {
    // Each thread owns its own module, and so its own connection to the same file. All 4 × 25 =
    // 100 recordings must succeed with distinct ids and yield 100 rows.
    sessions.push_back(std::async(std::launch::async, [&, s] {
      TUniMainModule module(Embedded(folder.path()));
      std::vector<std::string> ids;
      for (int r = 0; r < kRecordings; ++r) {
        ids.push_back(module.AddProc("1TB", "WD", std::to_string(r), "p.png", s, r));
      }
      return ids;
    }));
  }
  std::set<std::string> ids;
  for (auto& session : sessions) {
    for (auto& id : session.get()) ids.insert(id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kSessions * kRecordings));
  EXPECT_EQ(Raw().Rows("SELECT count(*) FROM databearingdevices"),
            (Rows{{std::to_string(kSessions * kRecordings)}}));
}

TEST_F(MainModuleTest, UniMainModuleIsTheCurrentSessionsModule) {
  // With no scope open, UniMainModule() throws instead of returning a module.
  EXPECT_THROW(UniMainModule(), std::logic_error);
  TUniMainModule first(Embedded(folder.path()));
  TUniMainModule second(Embedded(folder.path()));
  {
    ui::CurrentMainModuleScope outer(first);
    EXPECT_EQ(&UniMainModule(), &first);
    {
      // Scopes nest: the inner one wins while it lives, and the outer module is back once it ends.
      ui::CurrentMainModuleScope inner(second);
      EXPECT_EQ(&UniMainModule(), &second);
      // Another thread handles no session's request.
      auto elsewhere = std::async(std::launch::async, [] {
        try {
          UniMainModule();
          return false;
        } catch (const std::logic_error&) {
          return true;
        }
      });
      EXPECT_TRUE(elsewhere.get());
    }
    EXPECT_EQ(&UniMainModule(), &first);
  }
  EXPECT_THROW(UniMainModule(), std::logic_error);
}

}  // namespace
