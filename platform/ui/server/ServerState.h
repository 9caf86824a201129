#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// What the routes of one running server share.

#include <atomic>
#include <cstddef>
#include <utility>

#include "platform/ui/UniGUISession.h"
#include "platform/ui/server/Connections.h"
#include "platform/ui/server/ServerSettings.h"
#include "platform/ui/server/SessionTable.h"

namespace ui::server {

struct ServerState {
  ServerState(ServerSettings s, TUniGUISession::TMainModuleFactory m, TUniGUISession::TFormFactory f)
      : settings(std::move(s)), mainModule(std::move(m)), mainForm(std::move(f)), sessions(settings) {}

  const ServerSettings settings;
  const TUniGUISession::TMainModuleFactory mainModule;  // every session's, from the registry
  const TUniGUISession::TFormFactory mainForm;
  ConnectionTable connections;
  SessionTable sessions;
  std::atomic<std::size_t> eventsInProgress{0};  // event requests received and not yet answered
};

// Counts an event request in ServerState::eventsInProgress for as long as it is being handled.
class EventInProgress {
 public:
  explicit EventInProgress(std::atomic<std::size_t>& counter) : counter_(counter) { ++counter_; }
  ~EventInProgress() { --counter_; }
  EventInProgress(const EventInProgress&) = delete;
  EventInProgress& operator=(const EventInProgress&) = delete;

 private:
  std::atomic<std::size_t>& counter_;
};

}  // namespace ui::server
