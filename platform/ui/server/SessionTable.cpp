#include "platform/ui/server/SessionTable.h"

#include <system_error>
#include <utility>
#include <vector>

#include "platform/ui/server/RandomHex.h"

namespace ui::server {

void EndSession(SessionSlot& slot) {
  std::lock_guard guard(slot.lock);
  if (slot.ended) return;
  slot.ended = true;
  slot.session.reset();
  std::error_code ignored;  // a folder already gone is fine; nothing else can be done here
  std::filesystem::remove_all(slot.cacheFolder, ignored);
}

// ---- starts ----

SessionTable::PendingStart::PendingStart(SessionTable& table, std::string token,
                                         std::promise<StartOutcome> promise) noexcept
    : table_(&table), token_(std::move(token)), promise_(std::move(promise)) {}

SessionTable::PendingStart::PendingStart(PendingStart&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      token_(std::move(other.token_)),
      promise_(std::move(other.promise_)) {}

SessionTable::PendingStart::~PendingStart() {
  if (table_ == nullptr) return;
  try {
    Failed(Replies::ServerError("The session could not be started"));
  } catch (...) {
    // Out of memory for the answer: those waiting learn of it as a broken promise.
  }
}

StartOutcome SessionTable::PendingStart::Started(std::shared_ptr<SessionSlot> slot, Reply reply) {
  StartOutcome outcome{std::move(reply), ""};
  try {
    outcome.sessionId = RandomHex(16);
    std::lock_guard guard(table_->mutex_);
    table_->slots_.emplace(outcome.sessionId, slot);
    slot->id_ = outcome.sessionId;
    slot->startToken_ = token_;
    --table_->starting_;
  } catch (...) {
    // Not live: the session goes again, and this start fails as it is dropped.
    EndSession(*slot);
    throw;
  }
  table_ = nullptr;
  promise_.set_value(outcome);
  return outcome;
}

StartOutcome SessionTable::PendingStart::Failed(Reply reply) {
  StartOutcome outcome{std::move(reply), ""};
  {
    std::lock_guard guard(table_->mutex_);
    table_->starts_.erase(token_);
    --table_->starting_;
  }
  table_ = nullptr;
  promise_.set_value(outcome);
  return outcome;
}

SessionTable::Admission SessionTable::Admit(const std::string& startToken) {
  std::lock_guard guard(mutex_);
  // A retry finds its start even when the server is full: it takes no new place.
  if (const auto earlier = starts_.find(startToken); earlier != starts_.end()) return earlier->second;
  if (slots_.size() + starting_ >= settings_.budget.sessions) return Busy{};
  // Everything that may throw comes first: from ++starting_ on, PendingStart undoes it.
  std::string token = startToken;
  std::promise<StartOutcome> promise;
  starts_.emplace(token, promise.get_future().share());
  ++starting_;
  return PendingStart(*this, std::move(token), std::move(promise));
}

// ---- sessions ----

SessionTable::SessionTable(const ServerSettings& settings) : settings_(settings) {
  sweeper_ = std::thread([this] { Sweep(); });
}

SessionTable::~SessionTable() { EndAll(); }

std::shared_ptr<SessionSlot> SessionTable::Find(const std::string& id) const {
  std::lock_guard guard(mutex_);
  const auto found = slots_.find(id);
  return found == slots_.end() ? nullptr : found->second;
}

std::size_t SessionTable::Count() const {
  std::lock_guard guard(mutex_);
  return slots_.size();
}

void SessionTable::EnterTurn(SessionSlot& slot) {
  std::lock_guard guard(mutex_);
  ++slot.turns_;
}

// The end of a session waits for no request: the last request of an ending session to leave ends it
// on its way out, and whoever asks for the end takes a turn that runs no handler.
void SessionTable::LeaveTurn(SessionSlot& slot) noexcept {
  {
    std::lock_guard guard(mutex_);
    if (--slot.turns_ > 0 || !slot.ending || slot.ended) return;
    ++slot.turns_;  // this thread ends it; requests arriving meanwhile find it ending
  }
  {
    std::lock_guard turn(slot.lock);
    EndHeld(slot);
  }
  std::lock_guard guard(mutex_);
  --slot.turns_;
}

void SessionTable::EndHeld(SessionSlot& slot) noexcept {
  if (slot.ended) return;
  slot.ended = true;
  slot.session.reset();
  std::error_code ignored;  // a folder already gone is fine; nothing else can be done here
  std::filesystem::remove_all(slot.cacheFolder, ignored);
  // Only now does the session leave the count, so the sessions counted are never more than those open.
  std::lock_guard guard(mutex_);
  slots_.erase(slot.id_);
  starts_.erase(slot.startToken_);
}

void SessionTable::End(const std::string& id) {
  std::shared_ptr<SessionSlot> slot;
  {
    std::lock_guard guard(mutex_);
    const auto found = slots_.find(id);
    if (found == slots_.end()) return;
    slot = found->second;
    slot->ending = true;
    ++slot->turns_;
  }
  LeaveTurn(*slot);
}

void SessionTable::EndAll() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  std::vector<std::shared_ptr<SessionSlot>> slots;
  {
    std::lock_guard guard(mutex_);
    for (auto& [id, slot] : slots_) {
      slot->ending = true;
      ++slot->turns_;
      slots.push_back(slot);
    }
  }
  for (const auto& slot : slots) LeaveTurn(*slot);
}

void SessionTable::Sweep() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, settings_.sweepInterval, [this] { return stopping_; });
    if (stopping_) break;
    // A request touches its session before it enters its turn: one in its turn is never idle.
    std::vector<std::shared_ptr<SessionSlot>> idle;
    for (const auto& [id, slot] : slots_) {
      if (slot->turns_ == 0 && !slot->ending && slot->Idle() > settings_.sessionTimeout) {
        slot->ending = true;
        ++slot->turns_;
        idle.push_back(slot);
      }
    }
    lock.unlock();
    for (const auto& slot : idle) LeaveTurn(*slot);
    lock.lock();
  }
}

}  // namespace ui::server
