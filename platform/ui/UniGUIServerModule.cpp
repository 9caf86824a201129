/*
 * Starts and stops the phone-forms web server from a server module's settings. Launch runs
 * FirstInit, which must call InitServerModule to take the main module and main form factories from
 * the registry. Launch then applies the caller's overrides, turns the module's settings into a
 * ServerSettings table and a connection budget, and creates a TServer that owns the shared state
 * and the listeners feeding it. Stop and the destructor tear it down, and the port and count
 * accessors read 0 while no server exists.
 */
#include "platform/ui/UniGUIServerModule.h"

#include <Poco/SharedPtr.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/ui/server/CacheFolders.h"
#include "platform/ui/server/Listeners.h"
#include "platform/ui/server/RouteFactory.h"
#include "platform/ui/server/ServerState.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// Settings are written with either separator; the server runs where '/' separates.
fs::path SettingPath(const fs::path& base, std::string relative) {
  // For example, "cert\server.pem" under "/opt/app/" becomes "/opt/app/cert/server.pem".
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return base / relative;
}

fs::path ExecutableFolder() {
  std::error_code error;
  // On Linux /proc/self/exe links to the running program, so its parent is the program's folder; a
  // failure to read the link becomes EUniGUIError.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) throw EUniGUIError("Cannot find the program's folder: " + error.message());
  // Appending an empty element leaves a trailing separator, giving "/opt/app/" rather than
  // "/opt/app".
  return executable.parent_path() / "";
}

}  // namespace

// ---- the running server ----

// What the routes share and the listeners that feed them. Stopping ends the listeners first, so no
// request runs while the sessions end.
class TUniGUIServerModule::TServer {
 public:
  // state_ is declared before listeners_, so it is built first and the listeners, route factory
  // and connections they receive refer to a finished state, which is also destroyed last.
  TServer(server::ServerSettings settings, TUniGUISession::TMainModuleFactory mainModule,
          TUniGUISession::TFormFactory mainForm, const server::ListenerAddresses& addresses)
      : state_(std::move(settings), std::move(mainModule), std::move(mainForm)),
        listeners_(state_.settings, addresses, Poco::makeShared<server::RouteFactory>(state_),
                   state_.connections) {}
  ~TServer() { Stop(); }
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  void Stop() {
    listeners_.Stop();
    state_.sessions.EndAll();
  }

  std::uint16_t PlainPort() const { return listeners_.PlainPort(); }
  std::uint16_t SecurePort() const { return listeners_.SecurePort(); }
  std::size_t SessionCount() const { return state_.sessions.Count(); }
  std::size_t EventsInProgress() const { return state_.eventsInProgress; }

 private:
  server::ServerState state_;
  server::Listeners listeners_;
};

// ---- the server module ----

TUniGUIServerModule::TUniGUIServerModule() = default;

TUniGUIServerModule::~TUniGUIServerModule() { Stop(); }

std::uint16_t TUniGUIServerModule::BoundPort() const noexcept { return server_ ? server_->PlainPort() : 0; }

std::uint16_t TUniGUIServerModule::BoundSSLPort() const noexcept {
  return server_ ? server_->SecurePort() : 0;
}

std::size_t TUniGUIServerModule::SessionCount() const { return server_ ? server_->SessionCount() : 0; }

std::size_t TUniGUIServerModule::EventRequestsInProgress() const {
  return server_ ? server_->EventsInProgress() : 0;
}

// Stops the server, then destroys it; afterwards server_ is empty, so the accessors read 0 and
// calling Stop again does nothing.
void TUniGUIServerModule::Stop() {
  if (server_) server_->Stop();
  server_.reset();
}

void TUniGUIServerModule::InitServerModule(TUniGUIServerModule& AServerModule) {
  // registryForInit_ is set only while Launch runs FirstInit, so a call at any other time finds no
  // registry and is refused.
  if (registryForInit_ == nullptr) {
    throw std::logic_error("InitServerModule may only be called from FirstInit");
  }
  AServerModule.mainModuleClass_ = registryForInit_->MainModuleClass();
  AServerModule.phoneMainFormClass_ = registryForInit_->PhoneMainFormClass();
  // The folder against which relative settings such as TempFolder and the certificate files are
  // resolved, unless an override names another.
  AServerModule.startPath_ = ExecutableFolder();
}

void TUniGUIServerModule::Launch(const TUniGUIRegistry& registry, const TServerOverrides& overrides) {
  registryForInit_ = &registry;
  // The registry pointer is cleared whether FirstInit returns or throws, so it never outlives this
  // call.
  try {
    FirstInit();
  } catch (...) {
    registryForInit_ = nullptr;
    throw;
  }
  registryForInit_ = nullptr;
  // Both factories are handed to TServer; if FirstInit did not call InitServerModule after
  // registering them, nothing is started.
  if (!mainModuleClass_ || !phoneMainFormClass_) {
    throw std::logic_error(
        "No main module class or phone main form registered: FirstInit must call InitServerModule after "
        "RegisterMainModuleClass and RegisterAppFormClass");
  }

  // Each override replaces the module's own setting only when present; the folder gets a trailing
  // separator like ExecutableFolder's.
  if (overrides.ProgramFolder) startPath_ = *overrides.ProgramFolder / "";
  if (overrides.Port) Port = *overrides.Port;
  if (overrides.SSLPort) SSL.SSLPort = *overrides.SSLPort;
  if (overrides.SessionTimeout) SessionTimeout = *overrides.SessionTimeout;
  if (overrides.SessionTimeoutCheck) SessionTimeoutCheck = *overrides.SessionTimeoutCheck;
  if (overrides.MaxSessions) MaxSessions = *overrides.MaxSessions;

  // The settings table: the module's settings as the running server uses them.
  server::ServerSettings settings;
  settings.title = Title;
  settings.tempFolder = SettingPath(startPath_, TempFolder);
  settings.sessionTimeout = std::chrono::milliseconds(SessionTimeout);
  // Keeps the sweep interval above zero, e.g. a SessionTimeoutCheck of 0 or less becomes 1 ms.
  settings.sweepInterval = std::chrono::milliseconds(std::max<std::int64_t>(1, SessionTimeoutCheck));
  settings.ajaxTimeout = AjaxTimeout;
  settings.maxAliveSecs = HTTPServerOptions.MaxAliveSecs;
  settings.keepAlive = HTTPServerOptions.KeepAlive;
  settings.maxPoolSize = HTTPServerOptions.MaxPoolSize;
  // Each flag is false exactly when its kind is listed in SuppressErrors: errAjax for event
  // errors, errObjectNotFound for refusals.
  settings.reportAjaxErrors = !SuppressErrors.contains(TUniErrorKind::errAjax);
  settings.reportRefusals = !SuppressErrors.contains(TUniErrorKind::errObjectNotFound);
  settings.errorMessage = ConnectionFailureRecovery.ErrorMessage;
  settings.retryMessage = ConnectionFailureRecovery.RetryMessage;
  // Overrides are given in milliseconds; without one the server's default constants are used.
  settings.keepAliveIdleTimeout = std::chrono::milliseconds(
      overrides.KeepAliveIdleTimeout.value_or(server::kKeepAliveIdleTimeout.count()));
  settings.requestHeaderDeadline = std::chrono::milliseconds(
      overrides.RequestHeaderDeadline.value_or(server::kRequestHeaderDeadline.count()));
  // The open-file limit, measured or overridden, together with MaxSessions sets the budget; a
  // per-address connection override replaces only that one figure.
  const std::uint64_t openFileLimit = overrides.OpenFileLimit.value_or(server::OpenFileLimit());
  settings.budget = server::BudgetFor(openFileLimit, MaxSessions);
  if (overrides.MaxConnectionsPerAddress)
    settings.budget.connectionsPerAddress = *overrides.MaxConnectionsPerAddress;
  // A server that could start no session would serve a page that never works.
  if (settings.budget.sessions == 0) {
    // A MaxSessions of 0 is named as the cause first; otherwise the open-file limit is what left
    // no room.
    throw EListenError(MaxSessions == 0 ? std::string("MaxSessions is 0: the server could start no session")
                                        : "The open-file limit of " + std::to_string(openFileLimit) +
                                              " leaves no room for a session beside the server's "
                                              "connections: raise it (ulimit -n)");
  }

  // For example, with SSL enabled, Port 8077 and SSLPort 8077 give no TLS listener, while SSLPort
  // 8078 adds one; the certificate paths resolve against the program folder.
  server::ListenerAddresses addresses;
  addresses.bindAddress = overrides.BindAddress;
  addresses.port = Port;
  // Port 0 asks for any free port, so two zeros still mean two listeners.
  addresses.tls = SSL.Enabled && (SSL.SSLPort != Port || Port == 0);
  addresses.tlsPort = SSL.SSLPort;
  addresses.tlsFiles = {SettingPath(startPath_, SSL.SSLOptions.RootCertFile),
                        SettingPath(startPath_, SSL.SSLOptions.CertFile),
                        SettingPath(startPath_, SSL.SSLOptions.KeyFile)};
  // Looked for before listening, removed after: every session of this run gets a new name, and a run
  // that cannot listen (another one serves) takes nothing away.
  const std::vector<fs::path> leftovers = server::FindCacheFolders(settings.tempFolder);
  // Constructing TServer is where listening starts; an exception here skips the removal below and
  // leaves server_ unchanged.
  server_ = std::make_unique<TServer>(std::move(settings), mainModuleClass_, phoneMainFormClass_, addresses);
  server::RemoveCacheFolders(leftovers);
  leftoverCacheFoldersRemoved_ = leftovers.size();
}

}  // namespace ui
