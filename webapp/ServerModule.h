#pragma once

#include "platform/ui/UniGUIServerModule.h"
#include "webapp/MainModule.h"

// The server module: the server's settings (ports, certificates, time-outs, title). Creating it
// through ui::CreateServerModule starts the HTTP and TLS listeners.
class TUniServerModule : public ui::TUniGUIServerModule {
 public:
  TUniServerModule();

 protected:
  void FirstInit() override;
};

// The program's classes, registered in start-up order: the server module, the session data module,
// the phone main form. Fill it before creating the server module. Every session's data module gets
// `deployment`.
ui::TUniGUIRegistry LabelkiteRegistry(
    const MainModuleDeployment& deployment = MainModuleDeployment::Compiled());
