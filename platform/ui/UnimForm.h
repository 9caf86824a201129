#pragma once

// A phone form: one page of the phone, owned by its session. A screen derives from TUnimForm, creates
// its controls in its constructor and binds their events to member functions:
//
//   TMainmForm::TMainmForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "MainmForm") {
//     Caption = "Ferrowick Labelkite";
//     ShowTitle = false;
//     BorderIcons.clear();
//     OnBeforeShow = Bind(&TMainmForm::UnimFormBeforeShow);
//     nbTab = &Create<ui::TUnimTabPanel>("nbTab", *this);
//     nbTab->Align = ui::TAlign::alClient;
//     tsLogin = &Create<ui::TUnimTabSheet>("tsLogin", *nbTab);
//     ...
//     btnLogin = &Create<ui::TUnimButton>("btnLogin", *pnlTop);
//     btnLogin->Caption = "Login";
//     btnLogin->OnClick = Bind(&TMainmForm::btnLoginClick);
//   }
//
// Forms are made by the session (registered main form, GetFormInstance) with the constructor
// F(ui::TUniGUISession&), at most one instance per class and session.

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ui/UnimControls.h"

namespace ui {

class TUniGUISession;

// A button in the form's title bar.
struct TUnimTitleButton {
  int ButtonId = 0;
  std::string Caption;
  std::string UI;       // look: "back" draws a back arrow
  std::string IconCls;  // icon name, e.g. "add"
  bool Separator = false;
};

using TTitleButtonClickEvent = std::function<void(TUnimTitleButton& Sender)>;

enum class TBorderIcon {
  biSystemMenu,  // the close button in the title bar: returns to the form shown before
};

class TUnimForm : public TUnimControl {
 public:
  TUnimForm(TUniGUISession& session, std::string name);
  ~TUnimForm() override;

  std::string Caption;
  bool ShowTitle = true;
  std::set<TBorderIcon> BorderIcons{TBorderIcon::biSystemMenu};
  std::vector<TUnimTitleButton> TitleButtons;
  TTitleButtonClickEvent OnTitleButtonClick;  // event "titlebutton", parameter: index in TitleButtons
  TNotifyEvent OnBeforeShow;                  // raised by Show() before the page shows the form

  // Appends a title button and returns it for further settings:
  //   auto& back = AddTitleButton(0); back.UI = "back"; back.Separator = true;
  //   AddTitleButton(2, "F");
  TUnimTitleButton& AddTitleButton(int buttonId, std::string caption = {}) {
    TUnimTitleButton& button = TitleButtons.emplace_back();
    button.ButtonId = buttonId;
    button.Caption = std::move(caption);
    return button;
  }

  // Creates a control named `name` inside `parent` (this form or one of its controls); the form owns it.
  // Throws std::invalid_argument for a name already used in this form or a parent that cannot hold it.
  template <class TControl, class... Args>
  TControl& Create(std::string name, TUnimControl& parent, Args&&... args) {
    static_assert(std::is_base_of_v<TUnimControl, TControl>);
    auto control = std::make_unique<TControl>(std::move(name), &parent, std::forward<Args>(args)...);
    TControl& result = *control;
    Adopt(std::move(control));
    return result;
  }

  // Wraps a member function of the derived form as an event handler: Bind(&TMainmForm::btnLoginClick).
  template <class TDerived, class... Args>
  std::function<void(Args...)> Bind(void (TDerived::*handler)(Args...)) {
    static_assert(std::is_base_of_v<TUnimForm, TDerived>);
    return [this, handler](Args... args) {
      (static_cast<TDerived&>(*this).*handler)(std::forward<Args>(args)...);
    };
  }

  // Shows a message box titled with the server's title, holding `text` as plain text (never HTML) and
  // one OK button. Nothing waits for it to close.
  void ShowMessage(std::string text);
  // Makes this form the phone's current page: raises OnBeforeShow, then the page shows it.
  void Show();
  // Returns to the form shown before this one (what the title bar's close button does).
  void Close();

  TUniGUISession& Session() noexcept { return session_; }
  // The control of this form named `name`, or nullptr.
  TUnimControl* FindControl(const std::string& name) const;
  // All controls of the form in creation order (parents before their children).
  std::vector<TUnimControl*> Controls() const;

  void DescribeTo(nlohmann::json& properties) const override;
  void HandleClientEvent(const std::string& event, const std::vector<std::string>& params) override;

 protected:
  const char* TypeName() const override { return "form"; }

 private:
  void Adopt(std::unique_ptr<TUnimControl> control);
  TUniGUISession& session_;
  std::vector<std::unique_ptr<TUnimControl>> owned_;
};

}  // namespace ui
