/*
 * Runs one session's requests. Start builds the main module and main form. HandleEvent and
 * HandleFileEvent check the target, apply the page's input values and run the control's handler
 * through RunHandler. Each request first takes a Snapshot of the flat properties of forms the page
 * already has. Answer then diffs the current properties against it, describes in full any shown
 * form the page lacks, and drains effects_. formsOnPage_ records which forms were sent, so a form
 * is described once and afterwards only updated. shown_ is the stack that ShowForm and CloseForm
 * edit, and only its back takes events.
 */
#include "platform/ui/UniGUISession.h"

#include <algorithm>
#include <stdexcept>

#include "platform/errors/FullTextError.h"
#include "platform/ui/UniGUIErrors.h"

namespace ui {
namespace {

using nlohmann::json;

// Only what DescribeTo writes: Describe adds the name and children, and FlatProperties keys the
// result by name.
json OwnProperties(const TUnimControl& control) {
  json properties = json::object();
  control.DescribeTo(properties);
  return properties;
}

// Sent once, when a form first reaches the page: properties, name and children in Children()
// order, recursively.
json Describe(const TUnimControl& control) {
  json description = OwnProperties(control);
  description["name"] = control.Name();
  json children = json::array();
  for (const TUnimControl* child : control.Children()) children.push_back(Describe(*child));
  description["children"] = std::move(children);
  return description;
}

// Every control's own properties by name, the form itself included.
json FlatProperties(const TUnimForm& form) {
  // Answer matches controls between two snapshots by these keys, so a control's name is what
  // identifies it across a request.
  json flat = json::object();
  flat[form.Name()] = OwnProperties(form);
  for (const TUnimControl* control : form.Controls()) flat[control->Name()] = OwnProperties(*control);
  return flat;
}

}  // namespace

TUniGUISession::TUniGUISession(TMainModuleFactory mainModule, TFormFactory mainForm, std::string title,
                               std::filesystem::path cacheFolder)
    : makeMainModule_(std::move(mainModule)),
      makeMainForm_(std::move(mainForm)),
      title_(std::move(title)),
      cacheFolder_(std::move(cacheFolder)) {
  // Checked here so Start never calls an empty std::function, which would throw
  // std::bad_function_call.
  if (!makeMainModule_ || !makeMainForm_) {
    throw std::invalid_argument("A session needs a registered main module class and main form class");
  }
}

TUniGUISession::~TUniGUISession() {
  // Forms and module may call UniMainModule() while they are destroyed.
  if (mainModule_ == nullptr) return;
  // Forms' destructors see this session's module as current even when the session is destroyed
  // outside a request. The pointers in shown_ and mainForm_ are dropped first, then the forms go
  // while the module still lives, and the module goes last.
  CurrentMainModuleScope scope(*mainModule_);
  shown_.clear();
  mainForm_ = nullptr;
  forms_.clear();
  mainModule_.reset();
}

json TUniGUISession::Start() {
  if (mainModule_ != nullptr) throw std::logic_error("The session has started already");
  {
    // The scope ends before the null check below, so it covers only the factory call.
    MainModuleCreationScope creating(*this);
    mainModule_ = makeMainModule_();
  }
  if (mainModule_ == nullptr) throw std::logic_error("The main module factory made no module");
  CurrentMainModuleScope scope(*mainModule_);
  // formsOnPage_ is still empty, so this snapshot is empty. The answer has no "updates" and
  // describes in full whatever Show put on the stack.
  const auto before = Snapshot();
  auto form = makeMainForm_(*this);
  mainForm_ = form.get();
  const TUnimForm& formRef = *form;
  // Keyed by the form's dynamic type, so GetFormInstance of the main form's class returns this
  // instance instead of making a second one.
  forms_.emplace(std::type_index(typeid(formRef)), std::move(form));
  mainForm_->Show();
  return Answer(before);
}

template <class Run>
json TUniGUISession::RunHandler(Run&& run) {
  // HandleEvent has already applied the input values, so values the page sent come back as updates
  // only if the handler changes them.
  const auto before = Snapshot();
  // The one place where an exception leaving a handler becomes the user's alert.
  try {
    run();
  } catch (const ERefused&) {
    // Passes to the caller with no answer built.
    throw;
  } catch (const std::exception& error) {
    // Changes the handler made before throwing still count, and Answer reports them together with
    // the alert.
    effects_.Alert = errors::FullMessage(error);
  } catch (...) {
    effects_.Alert = "Unknown error";
  }
  return Answer(before);
}

json TUniGUISession::HandleEvent(const TClientEvent& event) {
  RequireCurrentModule();
  TUnimControl& control = EventTarget(event);
  return RunHandler([&] { control.HandleClientEvent(event.Event, event.Params); });
}

json TUniGUISession::HandleFileEvent(const TClientEvent& event, const std::vector<TReceivedFile>& files) {
  // Files the control left where they arrived are done with once the event is.
  struct DeleteLeftFiles {
    const std::vector<TReceivedFile>& files;
    ~DeleteLeftFiles() {
      for (const TReceivedFile& file : files) {
        std::error_code ignored;  // already moved or gone: nothing to delete
        std::filesystem::remove(file.Path, ignored);
      }
    }
  } const cleanup{files};
  RequireCurrentModule();
  TUnimControl& control = EventTarget(event);
  return RunHandler([&] { control.HandleClientFiles(event.Event, files); });
}

TUniGUISession::TFileAllowance TUniGUISession::FileAllowance(const TClientEvent& event) {
  // No current-module check and no input values applied: only forms and controls are read.
  if (mainModule_ == nullptr) throw std::logic_error("The session has not started");
  const TUnimControl& control = FindTarget(event);
  return {control.MaxClientFiles(event.Event), control.TooManyClientFilesText(event.Event)};
}

// Handlers reach their module through CurrentMainModule(): run without this session's module current,
// they would work on another session's module or on none.
void TUniGUISession::RequireCurrentModule() const {
  if (mainModule_ == nullptr) throw std::logic_error("The session has not started");
  if (&CurrentMainModule() != mainModule_.get()) {
    throw std::logic_error("The session's events need its main module current (CurrentMainModuleScope)");
  }
}

TUnimControl& TUniGUISession::FindTarget(const TClientEvent& event) {
  TUnimForm* form = nullptr;
  for (const auto& entry : forms_) {
    // Scans every form without stopping. FormInstance rejects a second form with the same name, so
    // at most one form matches.
    if (entry.second->Name() == event.Form) form = entry.second.get();
  }
  if (form == nullptr) throw ERefused("Unknown form \"" + event.Form + "\"");
  // Only the form on top is in front of the user: one under it, or never shown, takes no events.
  if (form != CurrentForm()) throw ERefused("Form " + event.Form + " is not shown");
  // The form's own name as control targets the form itself, e.g. for a "close" event.
  TUnimControl* control = event.Control == form->Name() ? form : form->FindControl(event.Control);
  if (control == nullptr) throw ERefused("Form " + event.Form + " has no control \"" + event.Control + "\"");
  // A control inside a disabled parent is refused too, because EnabledWithParents walks up to the
  // form.
  if (!control->EnabledWithParents()) throw ERefused("Control " + event.Control + " is disabled");
  return *control;
}

TUnimControl& TUniGUISession::EventTarget(const TClientEvent& event) {
  TUnimControl& control = FindTarget(event);
  TUnimForm& form = control.Form();
  // The user's input as the page holds it; a disabled input cannot have been changed by the user.
  for (const auto& [name, value] : event.Values) {
    TUnimControl* input = form.FindControl(name);
    if (input != nullptr && input->EnabledWithParents()) input->AcceptClientValue(value);
  }
  return control;
}

TUniGUIMainModule& TUniGUISession::MainModule() {
  if (mainModule_ == nullptr) throw std::logic_error("The session has not started");
  return *mainModule_;
}

TUnimForm& TUniGUISession::MainForm() {
  if (mainForm_ == nullptr) throw std::logic_error("The session has no main form yet");
  return *mainForm_;
}

TUnimForm* TUniGUISession::CurrentForm() const { return shown_.empty() ? nullptr : shown_.back(); }

// Leaves effects_ empty, so each message and alert is delivered once.
TEffects TUniGUISession::TakeEffects() { return std::exchange(effects_, TEffects{}); }

void TUniGUISession::QueueMessage(std::string text) { effects_.Messages.push_back(std::move(text)); }

void TUniGUISession::ShowForm(TUnimForm& form) {
  if (form.OnBeforeShow) form.OnBeforeShow(form);
  // A form already on the stack moves to the top instead of appearing twice: [Main, A, B] with
  // ShowForm(A) gives [Main, B, A].
  std::erase(shown_, &form);
  shown_.push_back(&form);
}

void TUniGUISession::CloseForm(TUnimForm& form) {
  // The bottom form stays: the phone always shows a form.
  if (shown_.size() <= 1 || std::find(shown_.begin(), shown_.end(), &form) == shown_.end()) return;
  std::erase(shown_, &form);
}

TUnimForm& TUniGUISession::FormInstance(std::type_index type, const TFormFactory& make) {
  // An existing instance is returned without calling make, so a closed form keeps its state for
  // the next show.
  if (auto found = forms_.find(type); found != forms_.end()) return *found->second;
  auto form = make(*this);
  // Names are checked after construction, so on a clash the new form is destroyed by the throw and
  // forms_ is unchanged.
  for (const auto& entry : forms_) {
    if (entry.second->Name() == form->Name()) {
      throw std::logic_error("Two form classes use the name " + form->Name());
    }
  }
  TUnimForm& result = *form;
  forms_.emplace(type, std::move(form));
  return result;
}

std::map<std::string, json> TUniGUISession::Snapshot() const {
  std::map<std::string, json> snapshot;
  for (const auto& entry : forms_) {
    const TUnimForm& form = *entry.second;
    // Forms not yet sent are left out: Answer sends them whole instead of as updates.
    if (std::find(formsOnPage_.begin(), formsOnPage_.end(), form.Name()) != formsOnPage_.end()) {
      snapshot.emplace(form.Name(), FlatProperties(form));
    }
  }
  return snapshot;
}

json TUniGUISession::Answer(const std::map<std::string, json>& before) {
  json answer = json::object();

  json updates = json::object();
  for (const auto& entry : forms_) {
    const TUnimForm& form = *entry.second;
    const auto earlier = before.find(form.Name());
    // A form first sent during this request has no entry and gets no updates, because its full
    // description already holds its current values.
    if (earlier == before.end()) continue;
    const json now = FlatProperties(form);
    json formUpdates = json::object();
    for (const auto& [controlName, properties] : now.items()) {
      // A control missing before, e.g. one the handler added, counts as having had no properties,
      // so all of them are sent. Before {"edt":{"text":"a"}} and now "b" gives
      // {"edt":{"text":"b"}}.
      const json& old = earlier->second.contains(controlName) ? earlier->second[controlName] : json::object();
      json changed = json::object();
      for (const auto& [property, value] : properties.items()) {
        // Only added or changed properties are reported; a property that disappeared is not.
        if (!old.contains(property) || old[property] != value) changed[property] = value;
      }
      if (!changed.empty()) formUpdates[controlName] = std::move(changed);
    }
    if (!formUpdates.empty()) updates[form.Name()] = std::move(formUpdates);
  }

  json forms = json::object();
  // Bottom to top. A form shown and closed within the same request is no longer in shown_ and is
  // never sent.
  for (const TUnimForm* form : shown_) {
    if (std::find(formsOnPage_.begin(), formsOnPage_.end(), form->Name()) == formsOnPage_.end()) {
      forms[form->Name()] = Describe(*form);
      formsOnPage_.push_back(form->Name());
    }
  }

  answer["forms"] = std::move(forms);
  answer["updates"] = std::move(updates);
  // "show" is left out only when no form is shown.
  if (const TUnimForm* current = CurrentForm(); current != nullptr) answer["show"] = current->Name();
  // Drained last, after all handler work, so every message queued during the request is in this
  // answer.
  TEffects effects = TakeEffects();
  answer["messages"] = effects.Messages;
  if (effects.Alert) answer["alert"] = *effects.Alert;
  return answer;
}

}  // namespace ui
