#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/db/Connection.h"
#include "platform/db/Error.h"

namespace {

// A loopback port that nothing listens on: bound to an ephemeral port, then released.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// No SQL Server runs here; the driver is real, so an unreachable server shows its own message.
TEST(SqlServerProviderTest, UnreachableServerRaisesTheDriverMessage) {
  const int port = ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  db::Connection connection;
  connection.ProviderName = "SQL Server";
  connection.Server = "127.0.0.1";
  connection.Port = port;
  connection.Database = "Scrapvault_old";
  connection.Username = "sa";
  connection.Password = "not-a-password";
  connection.SpecificOptions = {"SQL Server.LockTimeout=6000", "SQL Server.MultipleActiveResultSets=True"};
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
  EXPECT_EQ(connection.LockTimeoutMs(), 2000);
  connection.SpecificOptions = {"SQL Server.LockTimeout=6000", "SQLite.LockTimeout=1",
                                "SQL Server.multipleactiveresultsets=True"};
  EXPECT_EQ(connection.LockTimeoutMs(), 6000);
  EXPECT_EQ(connection.SpecificOption("SQL Server", "MultipleActiveResultSets"), "True");
  EXPECT_EQ(connection.SpecificOption("SQL Server", "Missing"), std::nullopt);
  connection.SpecificOptions = {"SQL Server.LockTimeout=soon"};
  EXPECT_THROW(connection.LockTimeoutMs(), db::DatabaseError);
}

TEST(SqlServerProviderTest, DataFolderDefaultsToTheProgramFolder) {
  db::Connection connection;
  EXPECT_EQ(connection.DataFolder, db::ProgramFolder());
  EXPECT_TRUE(std::filesystem::is_directory(connection.DataFolder));
}

}  // namespace
