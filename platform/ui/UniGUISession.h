#pragma once

// One browser session: its main module, its forms (at most one per class), the stack of shown forms
// and what the current request has to tell the page. The server makes one per page load and runs each
// request in the session's turn: its lock held and its main module current. Tests of screens may make
// one directly and drive it without a server, with its module current as the turn would make it:
//
//   session.Start();
//   ui::CurrentMainModuleScope current(session.MainModule());
//   session.HandleEvent({"MainmForm", "btnLogin", "click", {}, values});

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/ui/UniGUIMainModule.h"
#include "platform/ui/UnimForm.h"

namespace ui {

// An event as the page posts it.
struct TClientEvent {
  std::string Form;     // form name
  std::string Control;  // control name; the form's own name for form events
  std::string Event;    // "click", "titlebutton", "close", ...
  std::vector<std::string> Params;
  std::map<std::string, std::string> Values;  // control name -> current input value
};

// What handlers asked for since the last TakeEffects (for screen tests that call handlers directly).
struct TEffects {
  std::vector<std::string> Messages;
  std::optional<std::string> Alert;
};

class TUniGUISession {
 public:
  using TMainModuleFactory = std::function<std::unique_ptr<TUniGUIMainModule>()>;
  using TFormFactory = std::function<std::unique_ptr<TUnimForm>(TUniGUISession&)>;

  // `cacheFolder`: this session's own folder for files (created by the server, removed at the end).
  TUniGUISession(TMainModuleFactory mainModule, TFormFactory mainForm, std::string title,
                 std::filesystem::path cacheFolder);
  ~TUniGUISession();
  TUniGUISession(const TUniGUISession&) = delete;
  TUniGUISession& operator=(const TUniGUISession&) = delete;

  // Creates the main module and the main form and shows it, each within the module's
  // CurrentMainModuleScope. Throws whatever the main module's or the form's constructor throws.
  // Returns the page's start answer (see HandleEvent).
  nlohmann::json Start();

  // Runs one event and returns the answer for the page. Needs the session's main module current (see
  // above); throws std::logic_error otherwise. The answer:
  //   {"forms": {name: description}  forms the page has not had yet,
  //    "updates": {form: {control: {property: value}}},
  //    "show": form name (current form),
  //    "messages": [text...], "alert": text (an exception left the handler)}
  // Throws ui::ERefused for an event the session must not run (unknown form or control, a form other
  // than CurrentForm(), a disabled control or page); the session is unchanged then.
  nlohmann::json HandleEvent(const TClientEvent& event);

  // Runs one event that brought files, e.g. {"frmCUpload", "UnimFileUploadButton1", "upload"} or
  // {"frmCamera", "UnimFSCamera1", "getimage"}, with the same checks and answer as HandleEvent; the
  // control's HandleClientFiles receives `files`. The session takes the files: when the call returns
  // or throws, every one of them that the control did not move elsewhere is deleted (also when the
  // event is refused). Screen tests write files into CacheFolder() and call this as the server does.
  nlohmann::json HandleFileEvent(const TClientEvent& event, const std::vector<TReceivedFile>& files);

  // What a file event may bring, asked before its files are received so that a refused upload is
  // not stored: the most files its control takes with the event and the refusal for more.
  struct TFileAllowance {
    std::size_t MaxFiles = 0;
    std::string TooManyText;
  };
  // Runs HandleEvent's checks of the event's target without changing anything (the input values
  // are not applied) and throws ui::ERefused as it would.
  TFileAllowance FileAllowance(const TClientEvent& event);

  TUniGUIMainModule& MainModule();
  TUnimForm& MainForm();
  // The session's instance of form class F, created (F(TUniGUISession&)) when it has none.
  template <class F>
  F& GetFormInstance() {
    static_assert(std::is_base_of_v<TUnimForm, F>);
    return static_cast<F&>(FormInstance(typeid(F), [](TUniGUISession& s) { return std::make_unique<F>(s); }));
  }
  // The form on top of the phone, or nullptr before the main form is shown.
  TUnimForm* CurrentForm() const;

  const std::string& Title() const noexcept { return title_; }
  const std::filesystem::path& CacheFolder() const noexcept { return cacheFolder_; }

  // Drains what handlers asked to show since the last call.
  TEffects TakeEffects();

  // --- used by TUnimForm ---
  void QueueMessage(std::string text);
  void ShowForm(TUnimForm& form);
  void CloseForm(TUnimForm& form);

 private:
  TUnimForm& FormInstance(std::type_index type, const TFormFactory& make);
  // Throws std::logic_error unless the session has started and its module is the current one.
  void RequireCurrentModule() const;
  // The control an event is for; throws ERefused (see HandleEvent).
  TUnimControl& FindTarget(const TClientEvent& event);
  // FindTarget, then the input values the page sent applied to its form.
  TUnimControl& EventTarget(const TClientEvent& event);
  // Runs a control's handler; an exception leaving it becomes the alert, except ERefused.
  template <class Run>
  nlohmann::json RunHandler(Run&& run);
  nlohmann::json Answer(const std::map<std::string, nlohmann::json>& before);
  std::map<std::string, nlohmann::json> Snapshot() const;

  TMainModuleFactory makeMainModule_;
  TFormFactory makeMainForm_;
  std::string title_;
  std::filesystem::path cacheFolder_;
  // Declared before the forms so forms are destroyed first: they may hold on to the module.
  std::unique_ptr<TUniGUIMainModule> mainModule_;
  std::map<std::type_index, std::unique_ptr<TUnimForm>> forms_;
  TUnimForm* mainForm_ = nullptr;
  std::vector<TUnimForm*> shown_;  // bottom: main form; back: current form
  std::vector<std::string> formsOnPage_;
  TEffects effects_;
};

template <class F>
F& TUniGUIMainModule::GetFormInstance() const {
  return Session().GetFormInstance<F>();
}

}  // namespace ui
