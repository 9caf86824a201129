#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The live sessions by id, at most as many as the server's budget allows; their starts by start
// token; their end (asked by the page, or for idleness by the sweeper).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>

#include "platform/ui/UniGUISession.h"
#include "platform/ui/server/Replies.h"
#include "platform/ui/server/ServerSettings.h"

namespace ui::server {

class SessionTable;

// One session with what the server keeps beside it.
struct SessionSlot {
  using Clock = std::chrono::steady_clock;

  std::mutex lock;  // one request of a session at a time: taken by SessionTurn, and to end the session
  std::unique_ptr<TUniGUISession> session;
  std::filesystem::path cacheFolder;
  std::uint64_t lastSeq = 0;  // the request last answered, and its answer (under lock)
  std::string lastAnswer;
  std::atomic<Clock::rep> lastActivity{Clock::now().time_since_epoch().count()};
  // Set under lock; read without it where a request only needs to know (a handler may hold the lock
  // for a whole vision call).
  std::atomic<bool> ended{false};
  // The session is to end: a request that has not begun its turn gets SessionEnded, and the last turn
  // to leave the session ends it.
  std::atomic<bool> ending{false};

  // Counts as activity now: the sweeper leaves the session alone for another time-out.
  void Touch() { lastActivity = Clock::now().time_since_epoch().count(); }
  Clock::duration Idle() const {
    return Clock::now() - Clock::time_point(Clock::duration(lastActivity.load()));
  }

 private:
  friend class SessionTable;
  // Under the table's mutex.
  std::string id_;
  std::string startToken_;
  int turns_ = 0;  // requests in their turn or waiting for it
};

// Ends a session that is in no table: destroys its forms and module and deletes its cache folder.
void EndSession(SessionSlot& slot);

// How a session start ended: the answer for the page and, when a session started, its id.
struct StartOutcome {
  Reply reply;
  std::string sessionId;
};

class SessionTable {
 public:
  class PendingStart;
  // The server holds as many sessions as it may.
  struct Busy {};
  // What a start with a token is: a new start (counted from now), the outcome of the start already made
  // or being made with the same token, or Busy.
  using Admission = std::variant<Busy, std::shared_future<StartOutcome>, PendingStart>;

  // Takes at most settings.budget.sessions sessions; starts the sweeper, which looks for idle sessions
  // every settings.sweepInterval.
  explicit SessionTable(const ServerSettings& settings);
  ~SessionTable();  // EndAll
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // Admits the start of a session with `startToken`. A start counts against the limit from here until
  // it fails or its session ends; its token is known for as long.
  Admission Admit(const std::string& startToken);

  // The session of `id`, or nullptr.
  std::shared_ptr<SessionSlot> Find(const std::string& id) const;
  // Live sessions (those still starting aside).
  std::size_t Count() const;

  // Ends the session of `id` at once, or, while requests of it run or wait, as the last of them leaves.
  // An unknown id is nothing to end.
  void End(const std::string& id);
  // Stops the sweeper and ends every session. Calling it twice is harmless.
  void EndAll();

  // A request's turn (SessionTurn): entered before it waits for the session's lock, left after it let
  // go of it.
  void EnterTurn(SessionSlot& slot);
  void LeaveTurn(SessionSlot& slot) noexcept;

 private:
  // Ends the session, whose lock the caller holds, and forgets it and its start token.
  void EndHeld(SessionSlot& slot) noexcept;
  void Sweep();

  const ServerSettings& settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t starting_ = 0;  // admitted starts not yet done
  std::unordered_map<std::string, std::shared_ptr<SessionSlot>> slots_;
  std::unordered_map<std::string, std::shared_future<StartOutcome>> starts_;  // by start token
  std::thread sweeper_;
};

// A start that the table admitted, holding its place under the limit until Started or Failed. Those
// waiting for the same token get what it ends with; dropped without either, it fails with ServerError.
class SessionTable::PendingStart {
 public:
  ~PendingStart();
  PendingStart(PendingStart&& other) noexcept;
  PendingStart& operator=(PendingStart&&) = delete;
  PendingStart(const PendingStart&) = delete;
  PendingStart& operator=(const PendingStart&) = delete;

  // Makes the started session live under a new id, which goes to everyone waiting with `reply`, and
  // returns the outcome.
  StartOutcome Started(std::shared_ptr<SessionSlot> slot, Reply reply);
  // The start failed: its place is free again, and a later start with its token starts anew. Those
  // waiting get `reply`.
  StartOutcome Failed(Reply reply);

 private:
  friend class SessionTable;
  PendingStart(SessionTable& table, std::string token, std::promise<StartOutcome> promise) noexcept;

  SessionTable* table_;  // nullptr once done or moved from
  std::string token_;
  std::promise<StartOutcome> promise_;
};

}  // namespace ui::server
