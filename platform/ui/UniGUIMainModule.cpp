#include "UniGUIMainModule.h"

#include <stdexcept>

namespace ui {
namespace {
// Set only by CurrentMainModuleScope, i.e. only while a session request runs on this thread.
thread_local TUniGUIMainModule* currentMainModule = nullptr;
}  // namespace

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

}  // namespace ui
