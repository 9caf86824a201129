#include "UniGUIServerModule.h"

namespace ui {

class TUniGUIServerModule::TServer {};

TUniGUIServerModule::TUniGUIServerModule() = default;
TUniGUIServerModule::~TUniGUIServerModule() { Stop(); }

std::uint16_t TUniGUIServerModule::BoundPort() const noexcept { return 0; }
std::uint16_t TUniGUIServerModule::BoundSSLPort() const noexcept { return 0; }
std::size_t TUniGUIServerModule::SessionCount() const { return 0; }
void TUniGUIServerModule::Stop() { server_.reset(); }

void TUniGUIServerModule::InitServerModule(TUniGUIServerModule& AServerModule) {
  if (registryForInit_ == nullptr) return;
  AServerModule.mainModuleClass_ = registryForInit_->MainModuleClass();
  AServerModule.phoneMainFormClass_ = registryForInit_->PhoneMainFormClass();
}

void TUniGUIServerModule::Launch(const TUniGUIRegistry& registry, const TServerOverrides& /*overrides*/) {
  registryForInit_ = &registry;
  FirstInit();
  registryForInit_ = nullptr;
}

}  // namespace ui
