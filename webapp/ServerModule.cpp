/*
 * Configures the web server and registers the program's classes. The constructor sets HTTP port
 * 8139, HTTPS on 8140 with its certificate and key files, the temp folder, timeouts and the page
 * title; FirstInit hands setup to InitServerModule.
 */
#include "webapp/ServerModule.h"

#include "webapp/MainModule.h"
#include "webapp/screens/Mainm.h"

TUniServerModule::TUniServerModule() {
  Port = 8139;
  SSL.Enabled = true;
  SSL.SSLPort = 8140;
  SSL.SSLOptions.RootCertFile = "root.pex";
  SSL.SSLOptions.CertFile = "cert.pex";
  SSL.SSLOptions.KeyFile = "key.pex";
  TempFolder = "temp/";
  SessionTimeout = 60000000;
  AjaxTimeout = 30000000;
  HTTPServerOptions.MaxAliveSecs = 12000;
  SuppressErrors = {ui::TUniErrorKind::errAjax};
  ConnectionFailureRecovery.ErrorMessage = "Connection Error";
  ConnectionFailureRecovery.RetryMessage = "Retrying...";
  Title = "Ferrowick Labelkite";
}

void TUniServerModule::FirstInit() { InitServerModule(*this); }

ui::TUniGUIRegistry LabelkiteRegistry(const MainModuleDeployment& deployment) {
  ui::TUniGUIRegistry registry;
  registry.RegisterServerModuleClass<TUniServerModule>();
  // Every session's TUniMainModule is built from this deployment.
  registry.RegisterMainModuleClass<TUniMainModule>(deployment);
  registry.RegisterAppFormClass<TMainmForm>();
  return registry;
}
