/*
 * Builds a session's database settings and its drive-recording call. Compiled fills a deployment
 * from the compiled-in constants and the program's folder; the TUniMainModule constructor applies
 * it to uniconn, declares the parameters of the stored procedure AddDeviceHDD and connects.
 * AddProc then fills those parameters by name, runs the procedure and reads its result back, so it
 * depends on the constructor's declarations.
 */
#include "webapp/MainModule.h"

#include "labelkite/Deployment.h"
#include "platform/db/Param.h"

// Embedded is not set here, so it keeps the member's default, the shared inventory schema.
MainModuleDeployment MainModuleDeployment::Compiled() {
  return MainModuleDeployment{
      .DbProvider = std::string(labelkite::deployment::kDbProvider),
      .DbServer = std::string(labelkite::deployment::kDbServer),
      .DbPassword = std::string(labelkite::deployment::kDbPassword),
      .DbCodePage = std::string(labelkite::deployment::kDbCodePage),
      .DataFolder = db::ProgramFolder(),
      .ImageFolder = std::filesystem::path(labelkite::deployment::kImageFolder),
      .Vision = AppUtils::VisionService::Deployed(),
  };
}

TUniMainModule::TUniMainModule(MainModuleDeployment deployment)
    : AddDeviceHDD(uniconn), deployment_(std::move(deployment)) {
  ApplyConnectionSettings(uniconn, deployment_);
  uniconn.SpecificOptions = {"SQL Server.LockTimeout=6000", "SQL Server.MultipleActiveResultSets=True"};
  uniconn.CodePage = deployment_.DbCodePage;
  uniconn.DataFolder = deployment_.DataFolder;
  uniconn.Embedded = deployment_.Embedded;

  using db::DataType;
  using db::ParamDirection;
  AddDeviceHDD.SetStoredProcName("UNIGUI_add_dbdevices_hdd;1");
  AddDeviceHDD.SetSQL(
      "{:RETURN_VALUE = CALL UNIGUI_add_dbdevices_hdd;1 (:hddsize, :manufacturer, :respperson_id, "
      ":jobno, :serialno, :image_name, :databearingdevices_id)}");
  AddDeviceHDD.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
  AddDeviceHDD.AddParam("hddsize", DataType::String, 10, ParamDirection::Input);
  AddDeviceHDD.AddParam("manufacturer", DataType::String, 50, ParamDirection::Input);
  AddDeviceHDD.AddParam("respperson_id", DataType::Integer, 0, ParamDirection::Input);
  AddDeviceHDD.AddParam("jobno", DataType::Integer, 0, ParamDirection::Input);
  AddDeviceHDD.AddParam("serialno", DataType::String, 50, ParamDirection::Input);
  AddDeviceHDD.AddParam("image_name", DataType::String, 100, ParamDirection::Input);
  // Declared as both input and output: AddProc reads the new record's id from it after ExecProc.
  AddDeviceHDD.AddParam("databearingdevices_id", DataType::Integer, 0, ParamDirection::InputOutput);

  // Declared connected: every session connects as it starts.
  uniconn.SetConnected(true);
}

std::string TUniMainModule::AddProc(const std::string& sHddSize, const std::string& sMfg,
                                    const std::string& sSerial, const std::string& sImg,
                                    std::int32_t RespPerson, std::int32_t JobNo) {
  AddDeviceHDD.ParamByName("hddsize").SetAsString(sHddSize);
  AddDeviceHDD.ParamByName("manufacturer").SetAsString(sMfg);
  AddDeviceHDD.ParamByName("respperson_id").SetAsInteger(RespPerson);
  AddDeviceHDD.ParamByName("jobno").SetAsInteger(JobNo);
  AddDeviceHDD.ParamByName("serialno").SetAsString(sSerial);
  AddDeviceHDD.ParamByName("image_name").SetAsString(sImg);
  AddDeviceHDD.ExecProc();
  return AddDeviceHDD.ParamByName("databearingdevices_id").AsString();
}

// Database, Username and Port come from the header constants, not the deployment, so every
// deployment reaches the same database name as the same user on port 14331.
void ApplyConnectionSettings(db::Connection& connection, const MainModuleDeployment& deployment) {
  connection.ProviderName = deployment.DbProvider;
  connection.Server = deployment.DbServer;
  connection.Database = std::string(kDbDatabase);
  connection.Password = deployment.DbPassword;
  connection.Username = std::string(kDbUsername);
  connection.Port = kDbPort;
  connection.LoginPrompt = false;
}

// The static_cast relies on TUniMainModule being registered as the main module class, as
// LabelkiteRegistry does.
TUniMainModule& UniMainModule() { return static_cast<TUniMainModule&>(ui::CurrentMainModule()); }
