#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// Total deadlines for receiving a request's line and headers (the TLS handshake included), however
// slowly the bytes come: one watchdog thread shuts a connection's socket down once its deadline
// passes, which ends the read that blocks its thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace ui::server {

class HeaderDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the watchdog.
  HeaderDeadlines();
  ~HeaderDeadlines();  // stops the watchdog; sockets still armed are left alone
  HeaderDeadlines(const HeaderDeadlines&) = delete;
  HeaderDeadlines& operator=(const HeaderDeadlines&) = delete;

  // The socket `fd` is shut down (both ways) unless disarmed before `due`.
  void Arm(int fd, Clock::time_point due);
  // Clears the deadline of `fd`. Returns false when it had passed and the socket was shut down.
  // Must be called before `fd` is closed, so that a number reused by another file is never shut down.
  bool Disarm(int fd);

 private:
  void Watch();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<int, Clock::time_point> due_;
  std::unordered_set<int> cut_;                             // shut down, not yet disarmed
  Clock::time_point nextCheck_ = Clock::time_point::max();  // when the watchdog wakes next
  bool stopping_ = false;
  std::thread watchdog_;
};

}  // namespace ui::server
