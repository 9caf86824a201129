// The watchdog of request-header deadlines, on a connected pair of sockets.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/posix/FileDescriptor.h"
#include "platform/ui/server/HeaderDeadlines.h"

namespace {

using ui::server::HeaderDeadlines;

// Opens a connected pair of Unix stream sockets; if socketpair fails, both pointers stay null,
// which each test checks before using them.
struct SocketPair {
  SocketPair() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      server = std::make_unique<posix::FileDescriptor>(fds[0]);
      client = std::make_unique<posix::FileDescriptor>(fds[1]);
    }
  }
  std::unique_ptr<posix::FileDescriptor> server;
  std::unique_ptr<posix::FileDescriptor> client;
};

TEST(HeaderDeadlines, ASocketStillArmedAtItsDeadlineIsShutDownAndReportedCut) {
  SocketPair pair;
  ASSERT_TRUE(pair.server && pair.client);
  HeaderDeadlines deadlines;
  // Armed later first: the earlier deadline must wake the watchdog.
  deadlines.Arm(pair.server->get() + 1000, HeaderDeadlines::Clock::now() + std::chrono::hours(1));
  deadlines.Arm(pair.server->get(), HeaderDeadlines::Clock::now());

  char byte = 0;
  // recv returns 0 only at end of stream, which the client sees once the watchdog has shut the
  // server side down.
  EXPECT_EQ(::recv(pair.client->get(), &byte, 1, 0), 0) << "the client sees the connection end";
  // Disarm returns false for the cut socket and true for the entry whose deadline has not yet
  // come.
  EXPECT_FALSE(deadlines.Disarm(pair.server->get()));
  EXPECT_TRUE(deadlines.Disarm(pair.server->get() + 1000));
}

TEST(HeaderDeadlines, DisarmTellsOnceWhetherTheDeadlinePassed) {
  SocketPair pair;
  ASSERT_TRUE(pair.server && pair.client);
  HeaderDeadlines deadlines;
  deadlines.Arm(pair.server->get(), HeaderDeadlines::Clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(deadlines.Disarm(pair.server->get()));

  // Armed again and cut: once disarmed, it is not reported again.
  deadlines.Arm(pair.server->get(), HeaderDeadlines::Clock::now());
  char byte = 0;
  ASSERT_EQ(::recv(pair.client->get(), &byte, 1, 0), 0);
  // The first Disarm after a cut reports false; the next one on the same descriptor returns true,
  // so each cut is reported once.
  EXPECT_FALSE(deadlines.Disarm(pair.server->get()));
  EXPECT_TRUE(deadlines.Disarm(pair.server->get()));
}

}  // namespace
