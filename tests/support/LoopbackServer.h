#pragma once

// Server settings for tests of the runtime's server (for suites that link labelkite_ui).

#include <filesystem>

#include "platform/ui/UniGUIServerModule.h"

namespace labelkite::test {

// Both listeners on 127.0.0.1 with ports the system picks, and `programFolder` as the program folder
// (certificates, temp folder).
inline ui::TServerOverrides LoopbackOverrides(const std::filesystem::path& programFolder) {
  ui::TServerOverrides overrides;
  overrides.ProgramFolder = programFolder;
  overrides.Port = 0;
  overrides.SSLPort = 0;
  overrides.BindAddress = "127.0.0.1";
  return overrides;
}

}  // namespace labelkite::test
