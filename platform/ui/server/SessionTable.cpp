#include "platform/ui/server/SessionTable.h"

#include <system_error>
#include <utility>
#include <vector>

namespace ui::server {
namespace {

// Ends a session whose lock the caller holds.
void EndLocked(SessionSlot& slot) {
  if (slot.ended) return;
  slot.ended = true;
  slot.session.reset();
  std::error_code ignored;  // a folder already gone is fine; nothing else can be done here
  std::filesystem::remove_all(slot.cacheFolder, ignored);
}

// Ends a session found idle unless a request touched it meanwhile: a request touches its session
// before it waits for the lock, and once more when its handler is done. Returns whether it ended.
bool EndSessionIfStillIdle(SessionSlot& slot, SessionSlot::Clock::duration timeout) {
  std::lock_guard guard(slot.lock);
  if (!slot.ended && slot.Idle() <= timeout) return false;
  EndLocked(slot);
  return true;
}

}  // namespace

void EndSession(SessionSlot& slot) {
  std::lock_guard guard(slot.lock);
  EndLocked(slot);
}

SessionTable::SessionTable(const ServerSettings& settings) : settings_(settings) {
  sweeper_ = std::thread([this] { Sweep(); });
}

SessionTable::~SessionTable() { EndAll(); }

std::shared_ptr<SessionSlot> SessionTable::Find(const std::string& id) const {
  std::lock_guard guard(mutex_);
  const auto found = slots_.find(id);
  return found == slots_.end() ? nullptr : found->second;
}

void SessionTable::Add(const std::string& id, std::shared_ptr<SessionSlot> slot) {
  std::lock_guard guard(mutex_);
  slots_.emplace(id, std::move(slot));
}

std::size_t SessionTable::Count() const {
  std::lock_guard guard(mutex_);
  return slots_.size();
}

void SessionTable::EndAll() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  std::unordered_map<std::string, std::shared_ptr<SessionSlot>> slots;
  {
    std::lock_guard guard(mutex_);
    slots.swap(slots_);
  }
  for (auto& entry : slots) EndSession(*entry.second);
}

void SessionTable::Sweep() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, settings_.sweepInterval, [this] { return stopping_; });
    if (stopping_) break;
    std::vector<std::pair<std::string, std::shared_ptr<SessionSlot>>> idle;
    for (const auto& [id, slot] : slots_) {
      if (slot->Idle() > settings_.sessionTimeout) idle.emplace_back(id, slot);
    }
    lock.unlock();
    // A request still running keeps the lock; the end waits for it, later requests see "ended".
    std::vector<std::string> ended;
    for (const auto& [id, slot] : idle) {
      if (EndSessionIfStillIdle(*slot, settings_.sessionTimeout)) ended.push_back(id);
    }
    lock.lock();
    // Only now does the session leave the table, so a counted session is never half ended.
    for (const auto& id : ended) slots_.erase(id);
  }
}

}  // namespace ui::server
