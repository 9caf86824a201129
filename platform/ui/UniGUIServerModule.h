#pragma once

// The server: class registry, server module with its settings, and the HTTP and TLS listeners.
//
//   ui::TUniGUIRegistry registry;
//   registry.RegisterServerModuleClass<TUniServerModule>();
//   registry.RegisterMainModuleClass<TUniMainModule>();
//   registry.RegisterAppFormClass<TMainmForm>();
//   auto server = ui::CreateServerModule<TUniServerModule>(registry);  // serves until destroyed
//
// where TUniServerModule : ui::TUniGUIServerModule sets its settings in its constructor and overrides
// FirstInit() { InitServerModule(*this); }.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeindex>

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/UniGUISession.h"

namespace ui {

// The program's classes, filled before the server module is created and read once by
// InitServerModule; nothing consults it afterwards.
class TUniGUIRegistry {
 public:
  template <class TModule>
  void RegisterServerModuleClass() {
    serverModuleClass_ = std::type_index(typeid(TModule));
  }
  // One instance per session, made as TModule(args...) from copies of `args`.
  template <class TModule, class... Args>
  void RegisterMainModuleClass(Args... args) {
    static_assert(std::is_base_of_v<TUniGUIMainModule, TModule>);
    mainModule_ = [args...] {
      return std::unique_ptr<TUniGUIMainModule>(std::make_unique<TModule>(args...));
    };
  }
  // The phone main form, shown first in every session; TForm(TUniGUISession&) constructs it.
  // A later call replaces the earlier one.
  template <class TForm>
  void RegisterAppFormClass() {
    static_assert(std::is_base_of_v<TUnimForm, TForm>);
    phoneMainForm_ = [](TUniGUISession& session) {
      return std::unique_ptr<TUnimForm>(std::make_unique<TForm>(session));
    };
  }

  std::optional<std::type_index> ServerModuleClass() const { return serverModuleClass_; }
  const TUniGUISession::TMainModuleFactory& MainModuleClass() const { return mainModule_; }
  const TUniGUISession::TFormFactory& PhoneMainFormClass() const { return phoneMainForm_; }

 private:
  std::optional<std::type_index> serverModuleClass_;
  TUniGUISession::TMainModuleFactory mainModule_;
  TUniGUISession::TFormFactory phoneMainForm_;
};

// Test and deployment overrides, applied after the module's own settings.
struct TServerOverrides {
  std::optional<std::filesystem::path> ProgramFolder;  // instead of the executable's folder
  std::optional<std::uint16_t> Port;                   // 0 = any free port (see BoundPort)
  std::optional<std::uint16_t> SSLPort;
  std::optional<std::int64_t> SessionTimeout;       // ms
  std::optional<std::int64_t> SessionTimeoutCheck;  // ms between sweeps for idle sessions
  std::optional<std::size_t> MaxSessions;
  std::optional<std::uint64_t> OpenFileLimit;         // instead of the process's soft limit of open files
  std::optional<int> MaxConnectionsPerAddress;        // instead of the share the open-file limit gives
  std::optional<std::int64_t> KeepAliveIdleTimeout;   // ms a kept-alive connection waits for a request
  std::optional<std::int64_t> RequestHeaderDeadline;  // ms for a request's line and headers in all
  std::string BindAddress = "0.0.0.0";
};

// Kinds of error the page reports to the user unless listed in SuppressErrors.
enum class TUniErrorKind {
  errAjax,            // a failed request, reported as a request error (besides the retry texts)
  errObjectNotFound,  // an event the session refuses (an object it no longer holds, disabled, not shown)
};

struct TSSLOptions {
  std::string RootCertFile;  // CA certificate, relative to the program's folder
  std::string CertFile;
  std::string KeyFile;  // no pass phrase
};

struct TSSLSettings {
  bool Enabled = false;
  std::uint16_t SSLPort = 8078;
  TSSLOptions SSLOptions;
};

struct THTTPServerOptions {
  int MaxAliveSecs = 120;  // a connection is closed after its next response once its first request is older
  bool KeepAlive = true;
  int MaxPoolSize = 200;  // above this many open connections, each response closes its connection
};

struct TConnectionFailureRecovery {
  std::string ErrorMessage = "Connection Error";
  std::string RetryMessage = "Retrying...";
};

class TUniGUIServerModule;
template <class TModule>
std::unique_ptr<TModule> CreateServerModule(const TUniGUIRegistry& registry, TServerOverrides overrides = {});

class TUniGUIServerModule {
 public:
  virtual ~TUniGUIServerModule();
  TUniGUIServerModule(const TUniGUIServerModule&) = delete;
  TUniGUIServerModule& operator=(const TUniGUIServerModule&) = delete;

  // Settings, with the framework's defaults. Set them in the derived constructor.
  std::uint16_t Port = 8077;  // plain HTTP
  TSSLSettings SSL;
  std::string TempFolder = "temp/";         // relative to the program's folder; sessions' cache folders
  std::int64_t SessionTimeout = 600000;     // ms without a request after which a session ends
  std::int64_t SessionTimeoutCheck = 5000;  // ms between looks for such sessions
  std::int64_t AjaxTimeout = 30000;         // ms the page waits for one answer
  // Most live sessions. The process's open-file limit may allow fewer: the server keeps enough
  // descriptors for its connections and every session's database connection. A page load beyond them
  // is told that the server is busy; a limit that allows none stops the start.
  std::size_t MaxSessions = 10000;
  THTTPServerOptions HTTPServerOptions;
  std::set<TUniErrorKind> SuppressErrors;
  TConnectionFailureRecovery ConnectionFailureRecovery;
  std::string Title;

  // The program's folder with a trailing separator; empty before InitServerModule.
  const std::filesystem::path& StartPath() const noexcept { return startPath_; }
  // Ports actually listened on (useful with port 0); 0 when that listener is not running.
  std::uint16_t BoundPort() const noexcept;
  std::uint16_t BoundSSLPort() const noexcept;
  // Number of live sessions.
  std::size_t SessionCount() const;
  // Event requests received and not yet answered: running or waiting for their session's turn.
  std::size_t EventRequestsInProgress() const;
  // Cache folders that an earlier run of the server left in the temp folder, removed at the start.
  std::size_t LeftoverCacheFoldersRemoved() const noexcept { return leftoverCacheFoldersRemoved_; }

  // Ends every session (modules destroyed, cache folders deleted) and closes the listeners.
  // Also done by the destructor; calling it twice is harmless.
  void Stop();

 protected:
  TUniGUIServerModule();
  // Called once after construction, before the settings are used; empty here.
  virtual void FirstInit() {}
  // Copies the registry into `AServerModule` and records the program's folder.
  void InitServerModule(TUniGUIServerModule& AServerModule);

 private:
  template <class TModule>
  friend std::unique_ptr<TModule> CreateServerModule(const TUniGUIRegistry& registry,
                                                     TServerOverrides overrides);
  // FirstInit, overrides, then listen, then remove the cache folders an earlier run left. Throws
  // EListenError naming the port or file that failed, or the open-file limit when it leaves room for no
  // session, and EUniGUIError naming a leftover folder that cannot be removed.
  void Launch(const TUniGUIRegistry& registry, const TServerOverrides& overrides);

  class TServer;
  const TUniGUIRegistry* registryForInit_ = nullptr;
  TUniGUISession::TMainModuleFactory mainModuleClass_;
  TUniGUISession::TFormFactory phoneMainFormClass_;
  std::filesystem::path startPath_;
  std::size_t leftoverCacheFoldersRemoved_ = 0;
  std::unique_ptr<TServer> server_;
};

// Constructs TModule (whose constructor sets the settings), runs its FirstInit, applies `overrides`
// and starts listening. Throws EListenError when a listener cannot start.
template <class TModule>
std::unique_ptr<TModule> CreateServerModule(const TUniGUIRegistry& registry, TServerOverrides overrides) {
  static_assert(std::is_base_of_v<TUniGUIServerModule, TModule>);
  auto module = std::make_unique<TModule>();
  static_cast<TUniGUIServerModule&>(*module).Launch(registry, overrides);
  return module;
}

}  // namespace ui
