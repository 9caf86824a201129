#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/Connection.h"
#include "platform/db/Sqlite.h"
#include "platform/db/StoredProc.h"
#include "platform/ui/UniGUIMainModule.h"
#include "recognition/AppUtils.h"
#include "webapp/inventory/EmbeddedInventory.h"

// Deployment values of a session: its database, the image folder and the vision service; defaults
// are the compiled-in ones. The login handler reconnects with the same provider, server and password.
struct MainModuleDeployment {
  std::string DbProvider;
  std::string DbServer;
  std::string DbPassword;
  std::string DbCodePage{
      db::kDefaultCodePage};         // the host's ANSI code page, for the SQL Server provider's texts
  std::filesystem::path DataFolder;  // the embedded database's folder
  // The embedded database's schema and procedures; every session made from this deployment (and its
  // copies) shares this one.
  std::shared_ptr<const db::EmbeddedDatabase> Embedded = inventory::EmbeddedInventory();
  std::filesystem::path ImageFolder;  // absolute, ends in "HDDImage/": where recorded photos are filed
  AppUtils::VisionService Vision;     // where photos are sent for reading

  // The compiled-in values, with the program's folder as data folder.
  static MainModuleDeployment Compiled();
};

// Stands for the SQL Server provider component: its presence makes the provider available.
struct TSQLServerUniProvider {};

// The per-session data module: the session's database connection and the drive recording.
class TUniMainModule : public ui::TUniGUIMainModule {
 public:
  // Creates the components and opens `uniconn`; an open failure propagates as db::DatabaseError
  // with the client's message.
  explicit TUniMainModule(MainModuleDeployment deployment = MainModuleDeployment::Compiled());

  db::Connection uniconn;
  TSQLServerUniProvider SQLServerUniProvider1;
  db::StoredProc AddDeviceHDD;

  // Records one drive and returns its record identifier: the new id in decimal, or empty text when
  // the procedure leaves it null. Opens a closed connection first; database errors propagate
  // unchanged and nothing is retried.
  std::string AddProc(const std::string& sHddSize, const std::string& sMfg, const std::string& sSerial,
                      const std::string& sImg, std::int32_t RespPerson, std::int32_t JobNo);

  const MainModuleDeployment& Deployment() const { return deployment_; }

 private:
  MainModuleDeployment deployment_;
};

// Applies the settings that both the module and the login handler give the connection, in this
// order: ProviderName, Server, Database, Password, Username, Port, LoginPrompt.
void ApplyConnectionSettings(db::Connection& connection, const MainModuleDeployment& deployment);

// The data module of the session whose request the calling thread is handling.
// Throws std::logic_error when no session request is being handled on this thread.
TUniMainModule& UniMainModule();

// Settings of the session's connection, as the module and the login handler apply them.
inline constexpr int kDbPort = 14331;
inline constexpr std::string_view kDbDatabase = "Scrapvault_old";
inline constexpr std::string_view kDbUsername = "sa";
