// The main form driven directly: before-show state and the login on a real embedded database file.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UniGUISession.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempFolder.h"
#include "tests/webapp/EmbeddedSession.h"
#include "webapp/MainModule.h"
#include "webapp/screens/Mainm.h"

namespace {

namespace fs = std::filesystem;

// Schema of the person table the login query reads. Its eleven columns are in the order that
// PersonRow fills them.
constexpr const char* kRespPersonTable =
    "CREATE TABLE Respperson (respperson_id INTEGER PRIMARY KEY, company_id INTEGER, "
    "respperson_name TEXT, E_First TEXT, emp_id TEXT, E_Email TEXT, Passwor TEXT, location INTEGER, "
    "E_rights REAL, Respperson_rights REAL, restricted_item_access TEXT)";

// A Respperson table without the restricted_item_access column.
constexpr const char* kRespPersonTableLackingAColumn =
    "CREATE TABLE Respperson (respperson_id INTEGER PRIMARY KEY, company_id INTEGER, "
    "respperson_name TEXT, E_First TEXT, emp_id TEXT, E_Email TEXT, Passwor TEXT, location INTEGER, "
    "E_rights REAL, Respperson_rights REAL)";

// Builds one INSERT row. The status goes into emp_id, where "Active" and "Left" tell the people
// apart. Company 1, first name, location 3, both rights and 'N' are fixed. The texts are spliced
// in as given, so a quote inside a name must be doubled, as the markup test does with O''Neil.
std::string PersonRow(int id, const std::string& name, const std::string& status, const std::string& email,
                      const std::string& password) {
  // Each row ends with ';' so that rows can be concatenated into one script, as kPeople is.
  return "INSERT INTO Respperson VALUES (" + std::to_string(id) + ", 1, '" + name + "', 'First', '" + status +
         "', '" + email + "', '" + password + "', 3, 1.5, 2.5, 'N');";
}

// A session with its data module on an embedded database in a temp folder, and its main form.
class MainmLoginTest : public ::testing::Test {
 protected:
  // The session's data and cache folders must exist before StartSession; CreateDatabase writes the
  // database file in between.
  void SetUp() override {
    fs::create_directories(DataFolder());
    fs::create_directories(root_ / "cache");
  }

  // The module scope is ended first, while the module it was made from still exists, and the
  // session after it.
  void TearDown() override {
    current_.reset();
    session_.reset();
  }

  fs::path DataFolder() const { return root_ / "data"; }
  // The connection-settings test expects the Database name "Scrapvault_old", which is this file's
  // stem.
  fs::path DatabaseFile() const { return DataFolder() / "Scrapvault_old.db"; }

  // Runs the table and its rows as one script through a connection of its own, before any session
  // opens the file.
  void CreateDatabase(const std::string& table, const std::string& rows) {
    labelkite::test::ExecuteOn(DatabaseFile(), table + ";" + rows);
  }

  void StartSession() {
    session_ =
        labelkite::test::StartEmbeddedSession(DataFolder(), root_ / "cache", DataFolder() / "HDDImage");
    // Drops whatever the session queued while starting, so that the first event starts from an
    // empty queue.
    session_->TakeEffects();
    // Handlers and direct reads of form fields then run with this module current, as within a
    // request.
    current_.emplace(session_->MainModule());
  }

  // The static_cast relies on the session's main form being a TMainmForm.
  TMainmForm& Form() { return static_cast<TMainmForm&>(session_->MainForm()); }
  TUniMainModule& Module() { return static_cast<TUniMainModule&>(session_->MainModule()); }

  // Types the two texts and presses "Login" as the page does; returns the messages shown.
  std::vector<std::string> Login(const std::string& user, const std::string& password) {
    // The values map stands in for the edits' texts as the page posts them with the click.
    const nlohmann::json answer = session_->HandleEvent(
        {"MainmForm", "btnLogin", "click", {}, {{"UniEUserName", user}, {"UniEPassword", password}}});
    // Every login outcome, refusal included, must come back as messages; any alert fails the test.
    EXPECT_FALSE(answer.contains("alert")) << answer.dump();
    return answer.at("messages").get<std::vector<std::string>>();
  }

  // Logged in means page 1 (Job No) is active, the job and gallery tabs are enabled, iRespID is
  // set, and the caption is the name plus "<br/>RespID: " and the id.
  void ExpectLoggedIn(std::int32_t respPersonId, const std::string& caption) {
    EXPECT_EQ(Form().nbTab->ActivePageIndex(), 1);
    EXPECT_TRUE(Form().tsJob->Enabled);
    EXPECT_TRUE(Form().tsGallery->Enabled);
    EXPECT_EQ(Form().iRespID, respPersonId);
    EXPECT_EQ(Form().lblInfo->Caption, caption);
  }

  void ExpectNotLoggedIn() {
    EXPECT_EQ(Form().nbTab->ActivePageIndex(), 0);
    EXPECT_FALSE(Form().tsJob->Enabled);
    EXPECT_FALSE(Form().tsGallery->Enabled);
    EXPECT_EQ(Form().iRespID, 0);
    EXPECT_EQ(Form().lblInfo->Caption, "");
  }

  // root_ below refers into temp_, so temp_ must stay declared before it to be initialized first.
  const labelkite::test::TempFolder temp_;
  const fs::path& root_ = temp_.path();
  std::unique_ptr<ui::TUniGUISession> session_;
  // The test's events run with the module current, as in the server's request turn.
  std::optional<ui::CurrentMainModuleScope> current_;
};

// Persons 7 and 8 can log in. Person 9 has a status other than Active. Persons 10 and 11 share one
// login and password.
const std::string kPeople = PersonRow(7, "Ann Example", "Active", "ann@example.com", "secret") +
                            PersonRow(8, "Bob Example", "Active", "bob@example.com", "hunter2") +
                            PersonRow(9, "Cy Former", "Left", "cy@example.com", "gone") +
                            // Two active rows with the same login.
                            PersonRow(10, "Twin One", "Active", "twin@example.com", "same") +
                            PersonRow(11, "Twin Two", "Active", "twin@example.com", "same");

TEST_F(MainmLoginTest, ShowsTheLoginPageWithTheOtherPagesDisabledAtSessionStart) {
  CreateDatabase(kRespPersonTable, kPeople);
  StartSession();

  ExpectNotLoggedIn();
  EXPECT_EQ(Form().iJobID, 0);
  EXPECT_TRUE(Form().tsLogin->Enabled);
  // Before any check the job number edit shows "0".
  EXPECT_EQ(Form().UnimJobNo->Text(), "0");
}

TEST_F(MainmLoginTest, AnActivePersonWithTheRightPasswordIsLoggedIn) {
  CreateDatabase(kRespPersonTable, kPeople);
  StartSession();

  EXPECT_TRUE(Login("ann@example.com", "secret").empty());

  ExpectLoggedIn(7, "Ann Example<br/>RespID: 7");
  EXPECT_EQ(Form().iJobID, 0);
  // The connection stays open after a successful login.
  EXPECT_TRUE(Module().uniconn.Connected());
}

TEST_F(MainmLoginTest, TheNameIsShownAsTextNotAsMarkup) {
  // The doubled quote is stored as one apostrophe, so the stored name holds markup characters, an
  // apostrophe, an ampersand and double quotes.
  CreateDatabase(kRespPersonTable, PersonRow(12, "<img src=x onerror=alert(1)> O''Neil & \"Sons\"", "Active",
                                             "html@example.com", "pw"));
  StartSession();

  EXPECT_TRUE(Login("html@example.com", "pw").empty());

  // Each of < > ' & " becomes an entity; only the "<br/>" that the form adds stays markup.
  ExpectLoggedIn(12, "&lt;img src=x onerror=alert(1)&gt; O&#39;Neil &amp; &quot;Sons&quot;<br/>RespID: 12");
}

TEST_F(MainmLoginTest, RefusedLoginsLeaveTheFormOnTheLoginPage) {
  CreateDatabase(kRespPersonTable, kPeople);
  StartSession();

  struct Case {
    const char* what;
    std::string user;
    std::string password;
    std::vector<std::string> messages;
  };
  // Every case expects the same refusal message, except two matching rows: that case logs nobody
  // in and shows no message at all.
  const std::vector<Case> cases = {
      {"wrong password", "ann@example.com", "wrong", {"Login failed, please retry"}},
      {"unknown user", "nobody@example.com", "secret", {"Login failed, please retry"}},
      {"person no longer active", "cy@example.com", "gone", {"Login failed, please retry"}},
      {"both fields empty", "", "", {"Login failed, please retry"}},
      {"text is not trimmed", " ann@example.com", "secret", {"Login failed, please retry"}},
      {"quotes are data, not SQL", "ann@example.com' --", "x' OR '1'='1", {"Login failed, please retry"}},
      {"two matching rows", "twin@example.com", "same", {}},
  };
  // All cases run on one session, so each case also checks that the earlier refusals left no state
  // behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Login(c.user, c.password), c.messages);
    ExpectNotLoggedIn();
    // The typed texts stay in the edits.
    EXPECT_EQ(Form().UniEUserName->Text(), c.user);
    EXPECT_EQ(Form().UniEPassword->Text(), c.password);
  }
}

TEST_F(MainmLoginTest, TheUserNameTakesAtMostFiftyCharactersAndThePasswordSixteen) {
  CreateDatabase(kRespPersonTable, kPeople);
  StartSession();

  // 60 'u' and 20 'p' are cut to 50 and 16 by the edits; the cut texts match no row, so the login
  // is refused.
  EXPECT_EQ(Login(std::string(60, 'u'), std::string(20, 'p')),
            std::vector<std::string>{"Login failed, please retry"});

  EXPECT_EQ(Form().UniEUserName->Text(), std::string(50, 'u'));
  EXPECT_EQ(Form().UniEPassword->Text(), std::string(16, 'p'));
}

TEST_F(MainmLoginTest, AFailingLoginQueryIsReportedWithTheDatabaseMessage) {
  // Ten values fill the ten columns, so the rows load but the login query, which reads the missing
  // column, fails.
  CreateDatabase(kRespPersonTableLackingAColumn,
                 "INSERT INTO Respperson VALUES (7, 1, 'Ann', 'A', 'Active', 'ann@example.com', "
                 "'secret', 3, 1.5, 2.5)");
  StartSession();

  const std::vector<std::string> messages = Login("ann@example.com", "secret");

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Login query failed: ")) << messages[0];
  // The prefix must be followed by the database's own text.
  EXPECT_GT(messages[0].size(), std::string("Login query failed: ").size());
  ExpectNotLoggedIn();
  // A failed query does not close the connection.
  EXPECT_TRUE(Module().uniconn.Connected());
}

TEST_F(MainmLoginTest, EachPressAppliesTheLoginsConnectionSettings) {
  CreateDatabase(kRespPersonTable, kPeople);
  StartSession();
  db::Connection& connection = Module().uniconn;
  // These settings are all overwritten when Login is pressed.
  connection.Close();
  connection.Database = "Elsewhere";
  connection.Port = 1;
  connection.Username = "someone";
  connection.LoginPrompt = true;

  EXPECT_TRUE(Login("ann@example.com", "secret").empty());

  ExpectLoggedIn(7, "Ann Example<br/>RespID: 7");
  // The values every press applies: provider SQLite, the file's stem as Database, port 14331, user
  // "sa" and no login prompt.
  EXPECT_EQ(connection.ProviderName, "SQLite");
  EXPECT_EQ(connection.Database, "Scrapvault_old");
  EXPECT_EQ(connection.Port, 14331);
  EXPECT_EQ(connection.Username, "sa");
  EXPECT_FALSE(connection.LoginPrompt);
}

TEST_F(MainmLoginTest, ALaterLoginReplacesThePersonAndKeepsTheConfirmedJob) {
  CreateDatabase(kRespPersonTable, kPeople);
  StartSession();
  ASSERT_TRUE(Login("ann@example.com", "secret").empty());
  // Simulates a confirmed job and the capture page; the second login moves back to page 1 but
  // keeps job 4711.
  Form().iJobID = 4711;  // as a confirmed job check leaves it
  Form().nbTab->SetActivePageIndex(2);

  EXPECT_TRUE(Login("bob@example.com", "hunter2").empty());

  ExpectLoggedIn(8, "Bob Example<br/>RespID: 8");
  EXPECT_EQ(Form().iJobID, 4711);
}

TEST_F(MainmLoginTest, AFailedAttemptAfterASuccessKeepsTheEarlierPerson) {
  CreateDatabase(kRespPersonTable, kPeople);
  StartSession();
  ASSERT_TRUE(Login("ann@example.com", "secret").empty());

  EXPECT_EQ(Login("bob@example.com", "wrong"), std::vector<std::string>{"Login failed, please retry"});
  ExpectLoggedIn(7, "Ann Example<br/>RespID: 7");

  // Even two matching rows, which log nobody in, leave Ann logged in.
  EXPECT_TRUE(Login("twin@example.com", "same").empty());
  ExpectLoggedIn(7, "Ann Example<br/>RespID: 7");
}

TEST_F(MainmLoginTest, ADatabaseThatCannotBeOpenedIsReportedAndLeavesTheConnectionClosed) {
  CreateDatabase(kRespPersonTable, kPeople);
  StartSession();
  ASSERT_TRUE(Login("ann@example.com", "secret").empty());
  // The data folder becomes unusable: a plain file stands where the folder was.
  fs::rename(DataFolder(), root_ / "moved");
  std::ofstream(DataFolder()) << "not a folder";

  const std::vector<std::string> messages = Login("bob@example.com", "hunter2");

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Database connection failed: ")) << messages[0];
  EXPECT_GT(messages[0].size(), std::string("Database connection failed: ").size());
  // This time the connection stays closed, unlike after a failed query, yet the earlier person
  // stays logged in.
  EXPECT_FALSE(Module().uniconn.Connected());
  ExpectLoggedIn(7, "Ann Example<br/>RespID: 7");
}

}  // namespace
