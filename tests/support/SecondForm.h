#pragma once

// A second form of tests of the phone-forms runtime, shown over their main form: caption "Second",
// a back button and the title button 4 "S". For suites that link labelkite_ui.

#include <string>

#include "platform/ui/UnimForm.h"

namespace labelkite::test {

class SecondForm : public ui::TUnimForm {
 public:
  explicit SecondForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "SecondForm") {
    Caption = "Second";
    auto& back = AddTitleButton(0);
    back.UI = "back";
    back.Separator = true;
    AddTitleButton(4, "S");
    OnTitleButtonClick = Bind(&SecondForm::TitleButtonClick);
    OnBeforeShow = Bind(&SecondForm::BeforeShow);
  }

  // Remembers the button and says which it was.
  void TitleButtonClick(ui::TUnimTitleButton& sender) {
    lastButtonId = sender.ButtonId;
    ShowMessage("Title button " + std::to_string(sender.ButtonId));
  }
  void BeforeShow(ui::TUnimControl&) { ++beforeShows; }

  int lastButtonId = -1;
  int beforeShows = 0;
};

}  // namespace labelkite::test
