#pragma once

namespace ui {

class TUniGUISession;

// Base of a session's data module. The runtime creates one instance per browser session from the
// registered main module class; it lives exactly as long as its session.
class TUniGUIMainModule {
 public:
  // Created by the runtime within a session, the module belongs to that session from its base
  // constructor on (so UniMainModule() and GetFormInstance work inside the derived constructor).
  // Created outside a session (a test), it has no session.
  TUniGUIMainModule();
  virtual ~TUniGUIMainModule() = default;
  TUniGUIMainModule(const TUniGUIMainModule&) = delete;
  TUniGUIMainModule& operator=(const TUniGUIMainModule&) = delete;

  // The session this module belongs to. Throws std::logic_error when it has none.
  TUniGUISession& Session() const;

  // The session's instance of form class F, created when the session has none:
  //   UniMainModule().GetFormInstance<TfrmCamera>()
  // Defined in UniGUISession.h, which callers include.
  template <class F>
  F& GetFormInstance() const;

 private:
  TUniGUISession* session_;
};

// The main module of the session whose request the calling thread is handling.
// Throws std::logic_error when the thread is not handling a session's request.
TUniGUIMainModule& CurrentMainModule();

// Makes `module` the calling thread's current main module for this object's lifetime.
// The runtime opens one around every request it hands to a session; scopes nest.
class CurrentMainModuleScope {
 public:
  explicit CurrentMainModuleScope(TUniGUIMainModule& module) noexcept;
  ~CurrentMainModuleScope();
  CurrentMainModuleScope(const CurrentMainModuleScope&) = delete;
  CurrentMainModuleScope& operator=(const CurrentMainModuleScope&) = delete;

 private:
  TUniGUIMainModule* previous_;
};

// Runtime use: while one exists on a thread, a main module constructed on that thread joins `session`
// and is the thread's current main module until the scope ends.
class MainModuleCreationScope {
 public:
  explicit MainModuleCreationScope(TUniGUISession& session) noexcept;
  ~MainModuleCreationScope();
  MainModuleCreationScope(const MainModuleCreationScope&) = delete;
  MainModuleCreationScope& operator=(const MainModuleCreationScope&) = delete;

 private:
  TUniGUISession* previousSession_;
  TUniGUIMainModule* previousModule_;
};

}  // namespace ui
