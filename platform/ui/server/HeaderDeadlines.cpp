#include "platform/ui/server/HeaderDeadlines.h"

#include <sys/socket.h>

#include <algorithm>

namespace ui::server {

HeaderDeadlines::HeaderDeadlines() : watchdog_([this] { Watch(); }) {}

HeaderDeadlines::~HeaderDeadlines() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watchdog_.join();
}

void HeaderDeadlines::Arm(int fd, Clock::time_point due) {
  std::lock_guard guard(mutex_);
  due_[fd] = due;
  cut_.erase(fd);
  // Deadlines are mostly armed later than those already waiting: wake the watchdog only when not.
  if (due < nextCheck_) {
    nextCheck_ = due;
    wake_.notify_one();
  }
}

bool HeaderDeadlines::Disarm(int fd) {
  std::lock_guard guard(mutex_);
  due_.erase(fd);
  return cut_.erase(fd) == 0;
}

void HeaderDeadlines::Watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    nextCheck_ = Clock::time_point::max();
    for (auto entry = due_.begin(); entry != due_.end();) {
      if (entry->second <= now) {
        // Under the mutex: the socket cannot be disarmed and closed meanwhile. A peer already gone
        // makes shutdown fail, which changes nothing.
        ::shutdown(entry->first, SHUT_RDWR);
        cut_.insert(entry->first);
        entry = due_.erase(entry);
      } else {
        nextCheck_ = std::min(nextCheck_, entry->second);
        ++entry;
      }
    }
    if (nextCheck_ == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, nextCheck_);
    }
  }
}

}  // namespace ui::server
