#pragma once

// A session of the main form on a real embedded database file in a temp folder, logged in and driven
// through the session as the page drives it: for the job check and the capture choice.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UniGUISession.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempFolder.h"
#include "tests/webapp/EmbeddedSession.h"
#include "webapp/MainModule.h"
#include "webapp/screens/Mainm.h"

namespace labelkite::test {

// What one event brought back to the page.
struct EventAnswer {
  std::vector<std::string> messages;
  std::string alert;  // empty when no exception left the handler
  std::string shown;  // name of the phone's current form afterwards
};

class MainmJobSession : public ::testing::Test {
 protected:
  static constexpr std::int32_t kPerson = 7;

  void SetUp() override {
    std::filesystem::create_directories(DataFolder());
    std::filesystem::create_directories(temp_.path() / "cache");
  }

  void TearDown() override {
    current_.reset();
    session_.reset();
  }

  std::filesystem::path DataFolder() const { return temp_.path() / "data"; }
  std::filesystem::path DatabaseFile() const { return DataFolder() / "Scrapvault_old.db"; }

  // Starts a session on a database that knows one active person and the given job numbers, and logs
  // that person in.
  void StartLoggedIn(const std::vector<std::int64_t>& jobs) {
    std::string sql =
        "CREATE TABLE Respperson (respperson_id INTEGER PRIMARY KEY, company_id INTEGER, "
        "respperson_name TEXT, E_First TEXT, emp_id TEXT, E_Email TEXT, Passwor TEXT, location INTEGER, "
        "E_rights REAL, Respperson_rights REAL, restricted_item_access TEXT);"
        "INSERT INTO Respperson VALUES (7, 1, 'Ann Example', 'Ann', 'Active', 'ann@example.com', 'secret', "
        "3, 1.5, 2.5, 'N');"
        "CREATE TABLE jobs (jobno INTEGER PRIMARY KEY);";
    for (const std::int64_t job : jobs) sql += "INSERT INTO jobs VALUES (" + std::to_string(job) + ");";
    ExecuteOn(DatabaseFile(), sql);

    session_ = StartEmbeddedSession(DataFolder(), temp_.path() / "cache", DataFolder() / "HDDImage");
    current_.emplace(session_->MainModule());
    const EventAnswer login =
        Fire("btnLogin", {{"UniEUserName", "ann@example.com"}, {"UniEPassword", "secret"}});
    ASSERT_TRUE(login.messages.empty() && login.alert.empty()) << login.alert;
    ASSERT_EQ(Form().iRespID, kPerson);
  }

  TMainmForm& Form() { return static_cast<TMainmForm&>(session_->MainForm()); }
  db::Param& RetStatus() { return Form().UniJobNoCheck.ParamByName("ret_status"); }
  db::Param& JobNoParam() { return Form().UniJobNoCheck.ParamByName("jobno"); }

  // Taps a control of the main form as the page does, with the page's current input values.
  EventAnswer Fire(const std::string& control, const std::map<std::string, std::string>& values = {}) {
    const nlohmann::json answer = session_->HandleEvent({"MainmForm", control, "click", {}, values});
    EventAnswer result;
    result.messages = answer.at("messages").get<std::vector<std::string>>();
    if (answer.contains("alert")) result.alert = answer.at("alert").get<std::string>();
    result.shown = answer.value("show", "");
    return result;
  }

  // The user leaves the form named `form` through its title bar's close button.
  void CloseForm(const std::string& form) {
    const nlohmann::json answer = session_->HandleEvent({form, form, "close", {}, {}});
    ASSERT_EQ(answer.at("show"), "MainmForm") << answer.dump();
  }

  // Types `typed` into the job number field on the "Job No" page and taps "Check Job No.".
  EventAnswer Check(const std::string& typed) {
    return Fire("btnValidate", {{"nbTab", "1"}, {"UnimJobNo", typed}});
  }

  const TempFolder temp_;
  std::unique_ptr<ui::TUniGUISession> session_;
  // The test's events run with the module current, as in the server's request turn.
  std::optional<ui::CurrentMainModuleScope> current_;
};

}  // namespace labelkite::test
