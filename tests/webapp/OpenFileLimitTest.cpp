// The program's server under a small open-file limit, flooded with connections from many addresses:
// what it lets in stays within its descriptors, so the users it serves are served on, sessions
// included (each opens the database), and new users get in once the flood is gone.

#include <Poco/Exception.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/FileDescriptor.h"
#include "tests/support/HttpClient.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace labelkite::test;

// Few enough that the flood below would run the server out of descriptors without its limits (and
// keeps fewer connections open than the 200 above which every answer closes its connection).
constexpr rlim_t kOpenFiles = 160;

// A copy of labelkite-test-server in `folder`, started with at most kOpenFiles open files; it stops
// when its input closes, and is killed if a test ends without that.
class TestServerProcess {
 public:
  explicit TestServerProcess(const fs::path& folder) {
    const fs::path program = folder / "labelkite-test-server";
    fs::copy_file(LABELKITE_TEST_SERVER, program);
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    toServer_ = std::make_unique<posix::FileDescriptor>(input[1]);
    fromServer_ = std::make_unique<posix::FileDescriptor>(output[0]);
    const posix::FileDescriptor serverInput(input[0]);
    const posix::FileDescriptor serverOutput(output[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, serverInput.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, serverOutput.get(), STDOUT_FILENO);
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // The child inherits the limit; this test process, which holds the flood's sockets, gets its own
    // back at once.
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    const rlimit small{std::min(kOpenFiles, original.rlim_max), original.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &small);
    const int result = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    ::setrlimit(RLIMIT_NOFILE, &original);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) pid_ = -1;
  }

  ~TestServerProcess() {
    if (pid_ <= 0) return;
    toServer_.reset();
    // A generous bound for a clean stop, then it is killed.
    for (int i = 0; i < 1500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a condition, not timing
    }
    if (::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
  }
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  // Reads the server's start-up lines; returns its plain-HTTP port, or 0 when it did not start.
  std::uint16_t WaitUntilReady() {
    if (pid_ <= 0) return 0;
    std::string text;
    char buffer[256];
    while (text.find("ready\n") == std::string::npos) {
      const ssize_t n = ::read(fromServer_->get(), buffer, sizeof buffer);
      if (n <= 0) return 0;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream lines(text);
    std::string key;
    int port = 0;
    while (lines >> key) {
      if (key == "http") lines >> port;
    }
    return static_cast<std::uint16_t>(port);
  }

 private:
  std::unique_ptr<posix::FileDescriptor> toServer_;
  std::unique_ptr<posix::FileDescriptor> fromServer_;
  pid_t pid_ = -1;
};

// The answer to GET /m on the kept-alive connection `user`.
std::string GetPage(RawClient& user) {
  if (!user.Send("GET /m HTTP/1.1\r\nHost: x\r\n\r\n")) return "";
  return user.ReadAnswer();
}

// The answer to a session start on the kept-alive connection `user`.
std::string StartSession(RawClient& user) {
  if (!user.Send("POST /m/session HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 "X-Labelkite-Start: " +
                 NewStartToken() + "\r\nContent-Length: 2\r\n\r\n{}")) {
    return "";
  }
  return user.ReadAnswer();
}

bool IsOk(const std::string& answer) { return answer.rfind("HTTP/1.1 200", 0) == 0; }

TEST(OpenFileLimit, AFloodFromManyAddressesNeitherStopsTheServedUsersNorOutlastsItself) {
  const TempFolder folder;
  TestServerProcess server(folder.path());
  const std::uint16_t port = server.WaitUntilReady();
  ASSERT_NE(port, 0);

  // A user's connection, kept alive; it never reconnects behind the test's back.
  RawClient user(port);
  ASSERT_TRUE(IsOk(GetPage(user)));
  ASSERT_TRUE(IsOk(StartSession(user)));

  // Silent connections from 30 addresses, six each: more than the descriptors allow.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 180; ++i) {
    flood.push_back(std::make_unique<RawClient>(port, "127.0.1." + std::to_string(1 + i / 6)));
  }
  EXPECT_TRUE(IsOk(GetPage(user))) << "the page, on a connection already open";
  const std::string session = StartSession(user);
  EXPECT_TRUE(IsOk(session)) << session;
  EXPECT_EQ(session.find("\"error\""), std::string::npos) << "a session opens its database: " << session;

  flood.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    try {
      status = Request(port, "GET", "/m").status;
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a condition, not timing
    }
  }
  EXPECT_EQ(status, 200) << "a new user gets in once the flood is gone";
}

}  // namespace
