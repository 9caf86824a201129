#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The server module's settings as the running server uses them: made once by Launch, never changed
// while serving.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/ui/server/ResourceBudget.h"

namespace ui::server {

struct ServerSettings {
  std::string title;
  std::filesystem::path tempFolder;  // absolute; sessions' cache folders are made in it
  std::chrono::milliseconds sessionTimeout;
  std::chrono::milliseconds sweepInterval;
  std::int64_t ajaxTimeout;
  int maxAliveSecs;
  std::chrono::milliseconds keepAliveIdleTimeout;   // a kept-alive connection's wait for its next request
  std::chrono::milliseconds requestHeaderDeadline;  // a request's line and headers (and TLS handshake)
  bool keepAlive;
  int maxPoolSize;
  bool reportAjaxErrors;
  bool reportRefusals;
  std::string errorMessage;
  std::string retryMessage;
  ResourceBudget budget;  // threads, connections and sessions the open-file limit allows
};

}  // namespace ui::server
