#pragma once

namespace ui {

// Base of a session's data module. The runtime creates one instance per browser session from the
// registered main module class; it lives exactly as long as its session.
class TUniGUIMainModule {
 public:
  TUniGUIMainModule() = default;
  virtual ~TUniGUIMainModule() = default;
  TUniGUIMainModule(const TUniGUIMainModule&) = delete;
  TUniGUIMainModule& operator=(const TUniGUIMainModule&) = delete;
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

}  // namespace ui
