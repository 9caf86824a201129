#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The live sessions by id, and the sweeper that ends those left idle too long.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/ui/UniGUISession.h"
#include "platform/ui/server/ServerSettings.h"

namespace ui::server {

// The request header that names the session; the id never travels in a URL.
inline constexpr const char* kSessionHeader = "X-Labelkite-Session";

// One session with what the server keeps beside it.
struct SessionSlot {
  using Clock = std::chrono::steady_clock;

  std::mutex lock;  // one request of a session at a time: taken by SessionTurn, and to end the session
  std::unique_ptr<TUniGUISession> session;
  std::filesystem::path cacheFolder;
  std::int64_t lastSeq = 0;  // the request last answered, and its answer (under lock)
  std::string lastAnswer;
  std::atomic<Clock::rep> lastActivity{Clock::now().time_since_epoch().count()};
  // Set under lock; read without it where a request only needs to know (a handler may hold the lock
  // for a whole vision call).
  std::atomic<bool> ended{false};

  // Counts as activity now: the sweeper leaves the session alone for another time-out.
  void Touch() { lastActivity = Clock::now().time_since_epoch().count(); }
  Clock::duration Idle() const {
    return Clock::now() - Clock::time_point(Clock::duration(lastActivity.load()));
  }
};

// Ends the session once its current request, if any, is done: destroys its forms and module and
// deletes its cache folder. Ending an ended session does nothing.
void EndSession(SessionSlot& slot);

class SessionTable {
 public:
  // Starts the sweeper, which looks for idle sessions every settings.sweepInterval.
  explicit SessionTable(const ServerSettings& settings);
  ~SessionTable();  // EndAll
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // The session of `id`, or nullptr.
  std::shared_ptr<SessionSlot> Find(const std::string& id) const;
  void Add(const std::string& id, std::shared_ptr<SessionSlot> slot);
  std::size_t Count() const;
  // Stops the sweeper and ends every session. Calling it twice is harmless.
  void EndAll();

 private:
  void Sweep();

  const ServerSettings& settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<std::string, std::shared_ptr<SessionSlot>> slots_;
  std::thread sweeper_;
};

}  // namespace ui::server
