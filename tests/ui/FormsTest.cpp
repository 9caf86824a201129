// Forms and sessions driven directly, without a server.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <ui/UniGUI.h>

namespace {

struct TestModule : ui::TUniGUIMainModule {
  int clicks = 0;
};

class TestForm : public ui::TUnimForm {
 public:
  explicit TestForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "TestForm") {
    Caption = "Test";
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
    btnTwo = &Create<ui::TUnimButton>("btnTwo", *tsTwo);
    btnTwo->OnClick = Bind(&TestForm::btnGoClick);
  }

  void FormBeforeShow(ui::TUnimControl&) {
    ++beforeShows;
    tsTwo->SetEnabled(false);
  }
  void btnGoClick(ui::TUnimControl&) {
    ++static_cast<TestModule&>(ui::CurrentMainModule()).clicks;
    lblOut->Caption = edName->Text() + "/" + nbValue->Text();
    if (edName->Text() == "boom") throw std::runtime_error("It <b>broke</b>");
    ShowMessage("Done");
  }

  ui::TUnimTabPanel* nbTab;
  ui::TUnimTabSheet* tsOne;
  ui::TUnimTabSheet* tsTwo;
  ui::TUnimPanel* pnl;
  ui::TUnimEdit* edName;
  ui::TUnimNumberEdit* nbValue;
  ui::TUnimLabel* lblOut;
  ui::TUnimButton* btnGo;
  ui::TUnimButton* btnTwo;
  int beforeShows = 0;
};

TEST(Forms, CompileSmoke) {
  ui::TUniGUISession session([] { return std::make_unique<TestModule>(); },
                             [](ui::TUniGUISession& s) { return std::make_unique<TestForm>(s); }, "Title", "/tmp/x");
  const auto start = session.Start();
  EXPECT_EQ(start["show"], "TestForm");
}

}  // namespace
