#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// How many connections, threads and sessions the server takes on, shared out of the process's
// open-file limit so that running out of descriptors never hits a user who is already served:
// whatever clients do, the sum of what the server may hold stays below the limit.

#include <cstddef>
#include <cstdint>

namespace ui::server {

struct ResourceBudget {
  int threads = 0;                // connections served at once
  int queuedConnections = 0;      // accepted connections waiting for a thread
  int connections = 0;            // threads + queuedConnections: most connections open at once
  int connectionsPerAddress = 0;  // most connections open at once from one client address
  std::size_t sessions = 0;       // most live sessions
};

// Descriptors kept aside for the process itself: standard streams, listeners, the database
// library's shared files, random sources.
inline constexpr std::uint64_t kReservedDescriptors = 64;
// At most at once while a request runs: its connection, the vision service's connection and a photo
// copied from one file to another.
inline constexpr std::uint64_t kDescriptorsPerThread = 4;
// A session's database connection: the database file and its write-ahead log, and one to spare for
// a temporary file.
inline constexpr std::uint64_t kDescriptorsPerSession = 3;

// The budget for a process allowed `openFiles` descriptors, with at most `maxSessions` sessions.
// Threads take at most half of what is not reserved (never more than 400, never fewer than 16),
// sessions what is left. One address may hold at most a quarter of the connections (never more
// than 64), so that one client cannot take every thread.
ResourceBudget BudgetFor(std::uint64_t openFiles, std::size_t maxSessions);

// The process's soft limit of open files.
std::uint64_t OpenFileLimit();

}  // namespace ui::server
