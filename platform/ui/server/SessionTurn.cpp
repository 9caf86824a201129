#include "platform/ui/server/SessionTurn.h"

namespace ui::server {

// Touched before the wait: a request waiting for a long handler keeps its session from the sweeper.
SessionTurn::Entered::Entered(SessionTable& table, SessionSlot& slot) : table_(table), slot_(slot) {
  slot_.Touch();
  table_.EnterTurn(slot_);
}

SessionTurn::SessionTurn(SessionTable& table, SessionSlot& slot, std::uint64_t seq)
    : slot_(slot), seq_(seq), entered_(table, slot), lock_(slot.lock) {
  if (slot_.ended || slot_.ending) {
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
