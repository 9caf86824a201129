/*
 * Builds and owns a phone form's control tree and answers the form's own page events. Create hands
 * each new control to Adopt, which checks it and then records it in two lists. One is its parent's
 * child list. The other is owned_, which keeps the controls alive and which FindControl and
 * Controls walk in creation order. Show, Close and ShowMessage only pass the request to the
 * session the form was made with.
 */
#include "platform/ui/UnimForm.h"

#include <nlohmann/json.hpp>

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/UniGUISession.h"

namespace ui {

TUnimForm::TUnimForm(TUniGUISession& session, std::string name)
    : TUnimControl(std::move(name), nullptr), session_(session) {
  // A form fills the space it is given unless the screen changes Align in its own constructor.
  Align = TAlign::alClient;
}

TUnimForm::~TUnimForm() = default;

void TUnimForm::Adopt(std::unique_ptr<TUnimControl> control) {
  // The parent pointer was set by the control's constructor from the parent passed to Create.
  TUnimControl& parent = *control->parent_;
  // Every check comes before either list changes. A refused control therefore leaves the form as
  // it was, and the unique_ptr frees it when Adopt throws.
  if (&parent.Form() != this) {
    throw std::invalid_argument("Control " + control->Name() + ": its parent " + parent.Name() +
                                " belongs to another form");
  }
  // The form itself is not in owned_, so FindControl cannot find its name; that name, and an empty
  // one, are checked apart.
  if (control->Name().empty() || control->Name() == Name() || FindControl(control->Name()) != nullptr) {
    throw std::invalid_argument("Form " + Name() + " already has a control named \"" + control->Name() +
                                "\"");
  }
  if (!parent.AcceptsChild(*control)) {
    throw std::invalid_argument("Control " + control->Name() + " cannot be placed in " + parent.Name());
  }
  // The parent only points at the child; ownership moves into owned_ on the next line.
  parent.children_.push_back(control.get());
  owned_.push_back(std::move(control));
}

TUnimControl* TUnimForm::FindControl(const std::string& name) const {
  for (const auto& control : owned_) {
    if (control->Name() == name) return control.get();
  }
  return nullptr;
}

std::vector<TUnimControl*> TUnimForm::Controls() const {
  std::vector<TUnimControl*> controls;
  controls.reserve(owned_.size());
  for (const auto& control : owned_) controls.push_back(control.get());
  return controls;
}

void TUnimForm::ShowMessage(std::string text) { session_.QueueMessage(std::move(text)); }

void TUnimForm::Show() { session_.ShowForm(*this); }

void TUnimForm::Close() { session_.CloseForm(*this); }

void TUnimForm::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["caption"] = Caption;
  properties["showTitle"] = ShowTitle;
  properties["closeButton"] = BorderIcons.contains(TBorderIcon::biSystemMenu);
  auto buttons = nlohmann::json::array();
  for (const auto& button : TitleButtons) {
    buttons.push_back({{"id", button.ButtonId},
                       {"caption", button.Caption},
                       {"ui", button.UI},
                       {"iconCls", button.IconCls},
                       {"separator", button.Separator}});
  }
  properties["titleButtons"] = std::move(buttons);
}

void TUnimForm::HandleClientEvent(const std::string& event, const std::vector<std::string>& params) {
  if (event == "titlebutton") {
    // Starts out of range, so a missing, extra or unparsable parameter falls through to the
    // refusal below. std::stoul's std::invalid_argument and std::out_of_range both derive from
    // std::logic_error.
    std::size_t index = TitleButtons.size();
    if (params.size() == 1) {
      try {
        index = std::stoul(params[0]);
      } catch (const std::logic_error&) {
      }
    }
    if (index >= TitleButtons.size()) throw ERefused("Form " + Name() + " has no such title button");
    if (OnTitleButtonClick) OnTitleButtonClick(TitleButtons[index]);
  } else if (event == "close") {
    // The same BorderIcons test that sets "closeButton" for the page guards the event, so a form
    // without the button cannot be closed from the page.
    if (!BorderIcons.contains(TBorderIcon::biSystemMenu))
      throw ERefused("Form " + Name() + " cannot be closed");
    Close();
  } else {
    TUnimControl::HandleClientEvent(event, params);
  }
}

}  // namespace ui
