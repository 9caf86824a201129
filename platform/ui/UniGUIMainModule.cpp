#include "platform/ui/UniGUIMainModule.h"

#include <stdexcept>

namespace ui {
namespace {
// Set only by CurrentMainModuleScope, i.e. only while a session request runs on this thread.
thread_local TUniGUIMainModule* currentMainModule = nullptr;
// Set only by MainModuleCreationScope, while the runtime creates a session's main module.
thread_local TUniGUISession* sessionCreatingModule = nullptr;
}  // namespace

TUniGUIMainModule::TUniGUIMainModule() : session_(sessionCreatingModule) {
  // The derived constructor may already call UniMainModule(): make this module current now.
  if (session_ != nullptr) currentMainModule = this;
}

TUniGUISession& TUniGUIMainModule::Session() const {
  if (session_ == nullptr) throw std::logic_error("This main module belongs to no session");
  return *session_;
}

TUniGUIMainModule& CurrentMainModule() {
  if (currentMainModule == nullptr) {
    throw std::logic_error("No session request is being handled on this thread");
  }
  return *currentMainModule;
}

CurrentMainModuleScope::CurrentMainModuleScope(TUniGUIMainModule& module) noexcept
    : previous_(currentMainModule) {
  currentMainModule = &module;
}

CurrentMainModuleScope::~CurrentMainModuleScope() { currentMainModule = previous_; }

MainModuleCreationScope::MainModuleCreationScope(TUniGUISession& session) noexcept
    : previousSession_(sessionCreatingModule), previousModule_(currentMainModule) {
  sessionCreatingModule = &session;
}

MainModuleCreationScope::~MainModuleCreationScope() {
  sessionCreatingModule = previousSession_;
  currentMainModule = previousModule_;
}

}  // namespace ui
