/*
 * Runs db::Connection's SQL Server provider against loopback sockets in place of a real server.
 * One test uses a port that nothing listens on; the other uses SilentServer, which accepts
 * connections and never answers. Both expect a DatabaseError that carries the driver's message;
 * for the silent server it must come within the ConnectionTimeout option and name the server and
 * the time-out. SilentServer runs its accept loop on its own thread and is stopped through an
 * eventfd that its destructor writes. The remaining tests cover how SpecificOptions entries of the
 * form "Provider.Name=value" are read, with their defaults and refusals, and where DataFolder
 * points.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Error.h"

namespace {

// A loopback port that nothing listens on: bound to an ephemeral port, then released.
int ClosedLoopbackPort() {
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A return of 0 signals failure; the test asserts against it.
    if (fd >= 0) close(fd);
    return 0;
  }
  // Closing frees the port so that nothing listens on it, though another socket could take it
  // before the test connects.
  close(fd);
  return ntohs(address.sin_port);
}

// A loopback server that accepts every connection and never answers, like a server that hangs. It
// gives up after `bound` (closing what it accepted) so that a client without a time-out fails the
// test instead of hanging it.
class SilentServer {
 public:
  explicit SilentServer(std::chrono::seconds bound) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // The eventfd starts at 0 and exists only to wake Serve's poll when the destructor writes to
    // it.
    stop_ = eventfd(0, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0 by value-initialisation, so the kernel assigns one.
    socklen_t length = sizeof address;
    if (listener_ < 0 || stop_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // A throwing constructor gets no destructor call, so descriptors opened so far are closed
      // here.
      Close();
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once the listener is ready and port_ is set; it captures this, which
    // is why copying is deleted.
    thread_ = std::thread([this, bound] { Serve(bound); });
  }
  ~SilentServer() {
    const std::uint64_t one = 1;
    // Makes the eventfd readable so Serve leaves its loop. If the write fails, the process
    // terminates instead of letting join wait out the whole bound.
    if (write(stop_, &one, sizeof one) != sizeof one) std::terminate();
    thread_.join();
    // Closed only after join, so the thread never polls a closed descriptor.
    Close();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return port_; }

 private:
  void Serve(std::chrono::seconds bound) {
    std::vector<int> accepted;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // The remaining time is recomputed on each pass, so accepted connections do not extend the
      // deadline.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watched[] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      // Exits once the deadline has passed, or when poll times out or fails.
      if (left.count() <= 0 || poll(watched, 2, static_cast<int>(left.count())) <= 0) break;
      // Checked before accept, so a stop request wins even when a connection is also waiting.
      if (watched[1].revents != 0) break;
      // Accepted sockets are kept open and never read, so the client waits for a reply that never
      // comes.
      if (const int client = accept(listener_, nullptr, nullptr); client >= 0) accepted.push_back(client);
    }
    for (const int client : accepted) close(client);
  }

  void Close() {
    if (listener_ >= 0) close(listener_);
    if (stop_ >= 0) close(stop_);
  }

  // -1 marks a descriptor as not open, which Close checks.
  int listener_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void ConnectToLoopback(db::Connection& connection, int port) {
  connection.ProviderName = "SQL Server";
  connection.Server = "127.0.0.1";
  connection.Port = port;
  connection.Database = "Scrapvault_old";
  connection.Username = "sa";
  connection.Password = "not-a-password";
  // Options carry the "SQL Server." provider prefix, which Connection uses to pick out its own
  // settings.
  connection.SpecificOptions = {"SQL Server.LockTimeout=6000", "SQL Server.MultipleActiveResultSets=True"};
}

// A server that takes the connection and never answers: the login gives up after its time-out and
// says which server and how long.
TEST(SqlServerProviderTest, ALoginThatGetsNoAnswerGivesUpAfterItsTimeOut) {
  // The 60 s bound sits far above the 1 s time-out and the 30 s check below, so only the client's
  // own time-out can end the login in time.
  const SilentServer server(std::chrono::seconds(60));
  db::Connection connection;
  ConnectToLoopback(connection, server.Port());
  connection.SpecificOptions.push_back("SQL Server.ConnectionTimeout=1");
  const auto start = std::chrono::steady_clock::now();
  try {
    connection.SetConnected(true);
    FAIL() << "connected to a server that never answered";
  } catch (const db::DatabaseError& error) {
    const std::string expected =
        "Cannot connect to SQL Server 127.0.0.1:" + std::to_string(server.Port()) + " within 1 s: ";
    EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected) << error.what();
    EXPECT_NE(std::string(error.what()).find("[FreeTDS]"), std::string::npos) << error.what();
  }
  // Well before the server itself gives up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A failed login leaves the connection marked as not connected.
  EXPECT_FALSE(connection.Connected());
}

// No SQL Server runs here; the driver is real, so an unreachable server shows its own message.
TEST(SqlServerProviderTest, UnreachableServerRaisesTheDriverMessage) {
  const int port = ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  db::Connection connection;
  ConnectToLoopback(connection, port);
  try {
    connection.SetConnected(true);
    FAIL() << "connected to a closed port";
  } catch (const db::DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("[FreeTDS]"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(connection.Connected());
}

TEST(SqlServerProviderTest, SpecificOptionsAreReadByProviderAndName) {
  db::Connection connection;
  // With no options set, the lock time-out defaults to 2000 ms.
  EXPECT_EQ(connection.LockTimeoutMs(), 2000);
  // The SQLite entry is ignored for SQL Server, and option names match regardless of case.
  connection.SpecificOptions = {"SQL Server.LockTimeout=6000", "SQLite.LockTimeout=1",
                                "SQL Server.multipleactiveresultsets=True"};
  EXPECT_EQ(connection.LockTimeoutMs(), 6000);
  EXPECT_EQ(connection.SpecificOption("SQL Server", "MultipleActiveResultSets"), "True");
  EXPECT_EQ(connection.SpecificOption("SQL Server", "Missing"), std::nullopt);
  connection.SpecificOptions = {"SQL Server.LockTimeout=soon"};
  // A value that is not a number throws only when it is read, not when it is assigned.
  EXPECT_THROW(connection.LockTimeoutMs(), db::DatabaseError);

  // The connection time-out defaults to 15 s.
  EXPECT_EQ(connection.ConnectionTimeout(), std::chrono::seconds(15));
  connection.SpecificOptions = {"SQL Server.ConnectionTimeout=3"};
  EXPECT_EQ(connection.ConnectionTimeout(), std::chrono::seconds(3));
  // Zero, negative and suffixed values are all refused.
  for (const char* invalid : {"SQL Server.ConnectionTimeout=0", "SQL Server.ConnectionTimeout=-1",
                              "SQL Server.ConnectionTimeout=15s"}) {
    connection.SpecificOptions = {invalid};
    EXPECT_THROW(connection.ConnectionTimeout(), db::DatabaseError) << invalid;
  }
}

TEST(SqlServerProviderTest, DataFolderDefaultsToTheProgramFolder) {
  db::Connection connection;
  // The default must also be an existing directory.
  EXPECT_EQ(connection.DataFolder, db::ProgramFolder());
  EXPECT_TRUE(std::filesystem::is_directory(connection.DataFolder));
}

}  // namespace
