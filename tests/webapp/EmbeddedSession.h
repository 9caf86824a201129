#pragma once

// A browser session of the program as the server makes it (its data module and main form), on an
// embedded database in `dataFolder`, for tests that drive the screens without a server.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/ui/UniGUISession.h"
#include "recognition/AppUtils.h"
#include "webapp/MainModule.h"
#include "webapp/screens/Mainm.h"

namespace labelkite::test {

// Started: the main form is shown. Photos are filed in `imageFolder` and read by `vision`.
inline std::unique_ptr<ui::TUniGUISession> StartEmbeddedSession(const std::filesystem::path& dataFolder,
                                                                const std::filesystem::path& cacheFolder,
                                                                const std::filesystem::path& imageFolder,
                                                                AppUtils::VisionService vision = {}) {
  const MainModuleDeployment deployment{.DbProvider = "SQLite",
                                        .DbServer = "",
                                        .DbPassword = "",
                                        .DataFolder = dataFolder,
                                        .ImageFolder = imageFolder / "",
                                        .Vision = std::move(vision)};
  auto session = std::make_unique<ui::TUniGUISession>(
      [deployment] { return std::make_unique<TUniMainModule>(deployment); },
      [](ui::TUniGUISession& s) { return std::make_unique<TMainmForm>(s); }, "Ferrowick Labelkite",
      cacheFolder);
  session->Start();
  return session;
}

}  // namespace labelkite::test
