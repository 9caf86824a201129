/*
 * Shares the process's open-file limit out among threads, queued connections and sessions, and
 * reads that limit from the system.
 */
#include "platform/ui/server/ResourceBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace ui::server {
namespace {

constexpr std::uint64_t kMostThreads = 400;
constexpr std::uint64_t kFewestThreads = 16;
constexpr int kMostConnectionsPerAddress = 64;

}  // namespace

ResourceBudget BudgetFor(std::uint64_t openFiles, std::size_t maxSessions) {
  // For a limit at or below the reserve, usable is 0, and the clamp still gives 16 threads.
  const std::uint64_t usable = openFiles > kReservedDescriptors ? openFiles - kReservedDescriptors : 0;
  // For example, openFiles 1024 gives usable 960, 960/2/4 = 120 threads, 30 queued, 510 for
  // connections, 450 left, 150 sessions at most, 150 connections and min(64, 37) = 37 per address.
  const std::uint64_t threads =
      std::clamp<std::uint64_t>(usable / 2 / kDescriptorsPerThread, kFewestThreads, kMostThreads);
  // A connection waiting for a thread holds its socket only.
  const std::uint64_t queued = threads / 4;
  const std::uint64_t forConnections = threads * kDescriptorsPerThread + queued;
  const std::uint64_t forSessions = usable > forConnections ? usable - forConnections : 0;

  ResourceBudget budget;
  budget.threads = static_cast<int>(threads);
  budget.queuedConnections = static_cast<int>(queued);
  budget.connections = budget.threads + budget.queuedConnections;
  budget.connectionsPerAddress = std::min(kMostConnectionsPerAddress, std::max(1, budget.connections / 4));
  budget.sessions =
      static_cast<std::size_t>(std::min<std::uint64_t>(maxSessions, forSessions / kDescriptorsPerSession));
  return budget;
}

std::uint64_t OpenFileLimit() {
  rlimit limit{};
  // A failed query or an unlimited soft limit becomes the largest value, so BudgetFor caps threads
  // at 400 and sessions at maxSessions.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur;
}

}  // namespace ui::server
