#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// A request's turn in its session: the one place where a request takes its session's lock and makes
// the session's main module current.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/UniGUIMainModule.h"
#include "platform/ui/UniGUISession.h"
#include "platform/ui/server/Replies.h"
#include "platform/ui/server/SessionTable.h"

namespace ui::server {

// Held while the session works on one request of sequence number `seq`: the session is touched, its
// lock taken and, unless the request is settled without its handler, its main module made the
// thread's current one. All of it is undone in reverse when the turn ends.
//
//   const Reply reply =
//       SessionTurn(table, slot, seq).Run([&](TUniGUISession& s) { return s.HandleEvent(e); });
//
// A session asked to end while the turn runs ends as the turn ends, if no other request waits for it.
class SessionTurn {
 public:
  // Waits for the session's lock. `table` holds the session.
  SessionTurn(SessionTable& table, SessionSlot& slot, std::uint64_t seq);
  SessionTurn(const SessionTurn&) = delete;
  SessionTurn& operator=(const SessionTurn&) = delete;

  // The answer of a request that needs no handler: SessionEnded when the session ended or is ending, the
  // stored answer again when `seq` is the request last answered (a retry), Stale when a later one overtook
  // it. nullopt: the request is the session's next and its handler may run.
  const std::optional<Reply>& Settled() const noexcept { return settled_; }

  // The session, for a request that is not settled.
  TUniGUISession& Session() const { return *slot_.session; }

  // Stores `answer`, with "seq" added, as this request's answer (a retry gets it again) and returns it.
  Reply Record(nlohmann::json answer);

  // Settled(), or else handle(Session())'s answer, recorded; a refusal is recorded as
  // {"refused": its text}. Other exceptions pass and leave nothing recorded.
  template <class Handle>
  Reply Run(Handle&& handle) {
    if (settled_) return *settled_;
    nlohmann::json answer;
    try {
      answer = std::forward<Handle>(handle)(Session());
    } catch (const ERefused& refused) {
      answer = nlohmann::json{{"refused", refused.what()}};
    }
    return Record(std::move(answer));
  }

 private:
  // Counts the turn in its table from before it waits for the lock until after it let go of it.
  class Entered {
   public:
    Entered(SessionTable& table, SessionSlot& slot);
    ~Entered() { table_.LeaveTurn(slot_); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    SessionTable& table_;
    SessionSlot& slot_;
  };

  SessionSlot& slot_;
  const std::uint64_t seq_;
  // Released in reverse: the module stops being current before the lock is let go, and the turn
  // leaves the table last.
  Entered entered_;
  std::unique_lock<std::mutex> lock_;
  std::optional<Reply> settled_;
  std::optional<CurrentMainModuleScope> current_;
};

}  // namespace ui::server
