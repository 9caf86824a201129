// Forms and sessions driven directly, without a server.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/ui/UniGUI.h"
#include "tests/support/SecondForm.h"

namespace {

using labelkite::test::SecondForm;
using nlohmann::json;

// Main module of these tests. It records whether it was already the thread's current module during
// its own construction, and it counts button clicks across all forms.
struct TestModule : ui::TUniGUIMainModule {
  TestModule() {
    // The module is already the thread's current one while its constructor runs.
    currentDuringConstruction = &ui::CurrentMainModule() == this;
  }
  bool currentDuringConstruction = false;
  int clicks = 0;
};

// Casts the thread's current main module to TestModule. This holds only while a TestModule is
// current, as it is during SessionTest's events.
TestModule& UniMainModule() { return static_cast<TestModule&>(ui::CurrentMainModule()); }

// Main form built in code: a tab panel with two pages. The first page holds a panel of inputs and
// buttons; the second holds one button. btnOff and btnTwo share btnGo's handler, so a refused
// event shows up as an unchanged click count.
class TestForm : public ui::TUnimForm {
 public:
  explicit TestForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "TestForm") {
    Caption = "Test";
    ShowTitle = false;
    BorderIcons.clear();
    OnBeforeShow = Bind(&TestForm::FormBeforeShow);
    nbTab = &Create<ui::TUnimTabPanel>("nbTab", *this);
    tsOne = &Create<ui::TUnimTabSheet>("tsOne", *nbTab);
    tsTwo = &Create<ui::TUnimTabSheet>("tsTwo", *nbTab);
    pnl = &Create<ui::TUnimPanel>("pnl", *tsOne);
    edName = &Create<ui::TUnimEdit>("edName", *pnl);
    edName->MaxLength = 5;
    nbValue = &Create<ui::TUnimNumberEdit>("nbValue", *pnl);
    lblOut = &Create<ui::TUnimLabel>("lblOut", *pnl);
    btnGo = &Create<ui::TUnimButton>("btnGo", *pnl);
    btnGo->Caption = "Go";
    btnGo->OnClick = Bind(&TestForm::btnGoClick);
    btnOff = &Create<ui::TUnimButton>("btnOff", *pnl);
    btnOff->Enabled = false;
    btnOff->OnClick = Bind(&TestForm::btnGoClick);
    btnTwo = &Create<ui::TUnimButton>("btnTwo", *tsTwo);
    btnTwo->OnClick = Bind(&TestForm::btnGoClick);
    btnOpen = &Create<ui::TUnimButton>("btnOpen", *pnl);
    btnOpen->OnClick = Bind(&TestForm::btnOpenClick);
  }

  // Runs before each showing. It selects the first page and disables the second, which is why
  // tsTwo starts out disabled in the start answer.
  void FormBeforeShow(ui::TUnimControl&) {
    nbTab->SetActivePageIndex(0);
    tsTwo->SetEnabled(false);
  }
  // The label is written before the possible throw, so a test can check that changes made before
  // an exception still reach the answer.
  void btnGoClick(ui::TUnimControl&) {
    ++UniMainModule().clicks;
    lblOut->Caption = edName->Text() + "/" + nbValue->Text();
    if (edName->Text() == "boom") throw std::runtime_error("It <b>broke</b>");
    ShowMessage("Done <i>" + edName->Text() + "</i>");
  }
  // GetFormInstance makes SecondForm on the first call and returns the same instance afterwards,
  // as a later test checks.
  void btnOpenClick(ui::TUnimControl&) { UniMainModule().GetFormInstance<SecondForm>().Show(); }

  ui::TUnimTabPanel* nbTab;
  ui::TUnimTabSheet* tsOne;
  ui::TUnimTabSheet* tsTwo;
  ui::TUnimPanel* pnl;
  ui::TUnimEdit* edName;
  ui::TUnimNumberEdit* nbValue;
  ui::TUnimLabel* lblOut;
  ui::TUnimButton* btnGo;
  ui::TUnimButton* btnOff;
  ui::TUnimButton* btnTwo;
  ui::TUnimButton* btnOpen;
};

// Each test starts a fresh session whose module factory makes a TestModule and whose form factory
// makes a TestForm. The test then keeps that module current throughout.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest()
      : session([] { return std::make_unique<TestModule>(); },
                [](ui::TUniGUISession& s) { return std::make_unique<TestForm>(s); }, "Server Title",
                "/nonexistent/") {
    start = session.Start();
    // The scope is set after Start, so it covers only the test's own events. start keeps Start's
    // answer for tests that inspect the first description.
    current.emplace(session.MainModule());
  }

  TestForm& form() { return static_cast<TestForm&>(session.MainForm()); }
  TestModule& module() { return static_cast<TestModule&>(session.MainModule()); }
  // Sends a click to a form, TestForm unless another is named, with client values mapping control
  // names to text.
  json Click(const std::string& control, std::map<std::string, std::string> values = {},
             const std::string& formName = "TestForm") {
    return session.HandleEvent({formName, control, "click", {}, std::move(values)});
  }

  ui::TUniGUISession session;
  json start;
  // The test's events run with the module current, as in the server's request turn.
  std::optional<ui::CurrentMainModuleScope> current;
};

TEST_F(SessionTest, StartShowsTheMainFormAfterItsBeforeShowWithTheModuleCurrent) {
  EXPECT_TRUE(module().currentDuringConstruction);
  EXPECT_EQ(start["show"], "TestForm");
  const json& description = start["forms"]["TestForm"];
  EXPECT_EQ(description["caption"], "Test");
  EXPECT_EQ(description["showTitle"], false);
  EXPECT_EQ(description["closeButton"], false);
  // The path follows the constructor's child order. The form's children[0] is nbTab, whose
  // children[0] is tsOne. tsOne's first child is pnl, and pnl's second child is nbValue.
  const json& tabs = description["children"][0];
  EXPECT_EQ(tabs["name"], "nbTab");
  EXPECT_EQ(tabs["children"][1]["name"], "tsTwo");
  EXPECT_EQ(tabs["children"][1]["enabled"], false) << "before-show ran before the form was described";
  EXPECT_EQ(tabs["children"][0]["children"][0]["children"][1]["text"], "0") << "number edit starts at 0";
}

TEST_F(SessionTest, EventRunsHandlerWithValuesAndAnswersChangesAndTextMessages) {
  const json answer = Click("btnGo", {{"edName", "Ann"}, {"nbValue", "12.9"}});
  EXPECT_EQ(module().clicks, 1);
  EXPECT_EQ(answer["updates"]["TestForm"]["lblOut"], json({{"caption", "Ann/12.9"}}));
  // Only properties the handler changed come back. edName received Ann from the client itself, so
  // it is left out.
  EXPECT_FALSE(answer["updates"]["TestForm"].contains("edName")) << "the user's own input is not echoed";
  EXPECT_EQ(answer["messages"], json::array({"Done <i>Ann</i>"}));
  EXPECT_EQ(answer["show"], "TestForm");
  EXPECT_FALSE(answer.contains("alert"));
}

TEST_F(SessionTest, RefusesEventsOnDisabledControlsPagesUnknownAndUnshownForms) {
  struct Case {
    const char* form;
    const char* control;
  };
  // Each case fails a different check: a disabled button, a button on a disabled page, an unknown
  // control, a form never shown, and an unknown form.
  for (const Case c : {Case{"TestForm", "btnOff"}, Case{"TestForm", "btnTwo"}, Case{"TestForm", "nope"},
                       Case{"SecondForm", "SecondForm"}, Case{"Nope", "btnGo"}}) {
    SCOPED_TRACE(std::string(c.form) + "/" + c.control);
    EXPECT_THROW(Click(c.control, {}, c.form), ui::ERefused);
  }
  // An event kind that the button does not handle is refused as well.
  EXPECT_THROW(session.HandleEvent({"TestForm", "btnGo", "swipe", {}, {}}), ui::ERefused);
  EXPECT_EQ(module().clicks, 0);

  form().tsTwo->Enabled = true;
  Click("btnTwo");
  EXPECT_EQ(module().clicks, 1) << "enabling the page lets its controls' events through";
}

TEST_F(SessionTest, RefusesEventsForAFormUnderTheOneShown) {
  Click("btnOpen");
  ASSERT_EQ(session.CurrentForm()->Name(), "SecondForm");
  // With SecondForm shown over it, TestForm refuses both events and file allowances, with the same
  // message for each.
  try {
    Click("btnGo");
    ADD_FAILURE() << "an event for the form under SecondForm ran";
  } catch (const ui::ERefused& refused) {
    EXPECT_STREQ(refused.what(), "Form TestForm is not shown");
  }
  EXPECT_EQ(module().clicks, 0);
  try {
    session.FileAllowance({"TestForm", "btnGo", "click", {}, {}});
    ADD_FAILURE() << "a file event for the form under SecondForm was allowed";
  } catch (const ui::ERefused& refused) {
    EXPECT_STREQ(refused.what(), "Form TestForm is not shown") << "the same check as for events";
  }

  // Closing SecondForm returns to TestForm, which then accepts events again.
  session.HandleEvent({"SecondForm", "SecondForm", "close", {}, {}});
  Click("btnGo");
  EXPECT_EQ(module().clicks, 1) << "shown again, the form takes events again";
}

TEST_F(SessionTest, ExceptionLeavingHandlerBecomesAlertWithItsMessage) {
  const json answer = Click("btnGo", {{"edName", "boom"}});
  EXPECT_EQ(answer["alert"], "It <b>broke</b>");
  EXPECT_EQ(answer["messages"], json::array());
  EXPECT_EQ(answer["updates"]["TestForm"]["lblOut"]["caption"], "boom/0")
      << "changes before the throw still count";
}

TEST_F(SessionTest, ClientValuesRespectMaxLengthDisabledInputsAndDisabledPages) {
  form().nbValue->Enabled = false;
  // Three client values, three rules. edName is cut to its MaxLength of 5, the disabled nbValue
  // keeps 0, and nbTab cannot switch to the disabled second page.
  Click("btnGo", {{"edName", "abcdefgh"}, {"nbValue", "7"}, {"nbTab", "1"}});
  EXPECT_EQ(form().edName->Text(), "abcde");
  EXPECT_EQ(form().nbValue->Text(), "0") << "a disabled input keeps its value";
  EXPECT_EQ(form().nbTab->ActivePageIndex(), 0) << "a disabled page cannot become active";

  form().tsTwo->Enabled = true;
  // Twelve bytes forming six two-byte characters are cut to five characters (ten bytes), showing
  // that MaxLength counts characters.
  Click("btnGo", {{"edName", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, {"nbTab", "1"}});
  EXPECT_EQ(form().edName->Text(), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9") << "characters, not bytes";
  EXPECT_EQ(form().nbTab->ActivePageIndex(), 1);
}

// Covers one instance per form class, BeforeShow on every showing, title buttons addressed by
// position, and closing that returns to the previous form.
TEST_F(SessionTest, GetFormInstanceKeepsOneFormPerClassAndCloseReturnsToThePreviousForm) {
  json answer = Click("btnOpen");
  auto& second = module().GetFormInstance<SecondForm>();
  EXPECT_EQ(&second, &module().GetFormInstance<SecondForm>());
  EXPECT_EQ(second.beforeShows, 1);
  EXPECT_EQ(answer["show"], "SecondForm");
  EXPECT_EQ(answer["forms"]["SecondForm"]["titleButtons"][1]["caption"], "S");

  // The event names position 1, the second title button, whose ButtonId is 4. Position 2 does not
  // exist and is refused.
  answer = session.HandleEvent({"SecondForm", "SecondForm", "titlebutton", {"1"}, {}});
  EXPECT_EQ(second.lastButtonId, 4);
  EXPECT_THROW(session.HandleEvent({"SecondForm", "SecondForm", "titlebutton", {"2"}, {}}), ui::ERefused);

  answer = session.HandleEvent({"SecondForm", "SecondForm", "close", {}, {}});
  EXPECT_EQ(answer["show"], "TestForm");
  EXPECT_THROW(session.HandleEvent({"SecondForm", "SecondForm", "titlebutton", {"1"}, {}}), ui::ERefused)
      << "a closed form is no longer shown";
  EXPECT_THROW(session.HandleEvent({"TestForm", "TestForm", "close", {}, {}}), ui::ERefused)
      << "a form without border icons has no close button";

  answer = Click("btnOpen");
  EXPECT_EQ(second.beforeShows, 2) << "every showing raises OnBeforeShow";
  // On the second showing the answer carries no description of SecondForm, because the page
  // received it the first time.
  EXPECT_FALSE(answer["forms"].contains("SecondForm")) << "the page has it already";
}

// A throwing module factory makes Start rethrow that same exception. The session is then left
// without a main form, so MainForm throws logic_error.
TEST(Session, MainModuleConstructorFailureLeavesTheSession) {
  ui::TUniGUISession session(
      []() -> std::unique_ptr<ui::TUniGUIMainModule> { throw std::runtime_error("db down"); },
      [](ui::TUniGUISession& s) { return std::make_unique<TestForm>(s); }, "T", "/x/");
  EXPECT_THROW(
      {
        try {
          session.Start();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "db down");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(session.MainForm(), std::logic_error);
}

// Create refuses a name already used in the form, a tab sheet under anything but a tab panel, and
// a non-sheet child of a tab panel. With two pages, index 2 is out of range.
TEST(Forms, CreateRejectsDuplicateNamesAndPagesOutsideTabPanels) {
  ui::TUniGUISession session([] { return std::make_unique<TestModule>(); },
                             [](ui::TUniGUISession& s) { return std::make_unique<TestForm>(s); }, "T", "/x/");
  TestForm form(session);
  EXPECT_THROW(form.Create<ui::TUnimButton>("btnGo", *form.pnl), std::invalid_argument);
  EXPECT_THROW(form.Create<ui::TUnimTabSheet>("tsThree", *form.pnl), std::invalid_argument);
  EXPECT_THROW(form.Create<ui::TUnimButton>("btnX", *form.nbTab), std::invalid_argument);
  EXPECT_THROW(form.nbTab->SetActivePageIndex(2), std::out_of_range);
}

// Expected texts use a general format with at most 15 significant digits. For example,
// 123456789012345678 rounds to 1.23456789012346E17 and 1e20 prints as 1E20. Also, 0.00001 stays
// fixed while 0.0000015 becomes 1.5E-6; negative zero prints as 0, and no value prints as empty.
TEST(NumberEdit, TextIsGeneralFormatWithFifteenSignificantDigits) {
  struct Case {
    std::optional<double> value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {12.9, "12.9"},
      {-42.0, "-42"},
      {1e20, "1E20"},
      {123456789012345678.0, "1.23456789012346E17"},
      {999999999999999.0, "999999999999999"},
      {0.00001, "0.00001"},
      {0.0000015, "1.5E-6"},
      {2147483648.0, "2147483648"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // A number edit with a null parent stands alone, outside any form.
    ui::TUnimNumberEdit edit("nb", nullptr);
    edit.SetValue(c.value);
    EXPECT_EQ(edit.Text(), c.text) << (c.value ? std::to_string(*c.value) : "no value");
  }
}

TEST(NumberEdit, PageTextBecomesValueOrNoValue) {
  struct Case {
    const char* typed;
    const char* text;
    bool hasValue;
  };
  // Surrounding spaces and trailing zeros are accepted and normalized. Empty text, letters, a
  // comma as decimal separator, trailing garbage and the out-of-range 1e400 all leave the edit
  // without a value.
  const Case cases[] = {{"00", "0", true},    {"0.0", "0", true},      {"-0", "0", true},
                        {" 17 ", "17", true}, {"12.90", "12.9", true}, {"", "", false},
                        {"abc", "", false},   {"1,5", "", false},      {"1e400", "", false},
                        {"12abc", "", false}};
  for (const Case& c : cases) {
    ui::TUnimNumberEdit edit("nb", nullptr);
    edit.AcceptClientValue(c.typed);
    EXPECT_EQ(edit.Text(), c.text) << '"' << c.typed << '"';
    EXPECT_EQ(edit.HasValue(), c.hasValue) << '"' << c.typed << '"';
  }
  // A freshly made edit holds 0 rather than no value.
  ui::TUnimNumberEdit edit("nb", nullptr);
  EXPECT_EQ(edit.Value(), 0.0);
  EXPECT_TRUE(edit.HasValue()) << "created holding 0";
}

}  // namespace
