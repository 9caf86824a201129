#include "platform/ui/server/SessionTurn.h"

namespace ui::server {
namespace {

// Touched before the wait: a request waiting for a long handler keeps its session from the sweeper.
std::unique_lock<std::mutex> TouchAndLock(SessionSlot& slot) {
  slot.Touch();
  return std::unique_lock(slot.lock);
}

}  // namespace

SessionTurn::SessionTurn(SessionSlot& slot, std::int64_t seq)
    : slot_(slot), seq_(seq), lock_(TouchAndLock(slot)) {
  if (slot_.ended) {
    settled_ = Replies::SessionEnded();
  } else if (seq_ == slot_.lastSeq && !slot_.lastAnswer.empty()) {
    settled_ = Replies::Answer(slot_.lastAnswer);
  } else if (seq_ <= slot_.lastSeq) {
    settled_ = Replies::Stale();
  } else {
    current_.emplace(slot_.session->MainModule());
  }
}

Reply SessionTurn::Record(nlohmann::json answer) {
  answer["seq"] = seq_;
  slot_.lastSeq = seq_;
  slot_.lastAnswer = JsonText(answer);
  slot_.Touch();
  return Replies::Answer(slot_.lastAnswer);
}

}  // namespace ui::server
