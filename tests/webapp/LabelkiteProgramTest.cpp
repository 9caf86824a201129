// The real `labelkite` program as a process. Its ports are the product's own (8139, 8140), so these
// tests hold a CTest resource lock; each runs a copy placed in a temp folder, which thereby becomes
// its program folder, started from another working directory.

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/HttpClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificate.h"

namespace {

namespace fs = std::filesystem;
using labelkite::test::TempFolder;

// A running copy of the program; killed if a test ends without stopping it.
class ProgramProcess {
 public:
  explicit ProgramProcess(const fs::path& folder)
      : output_(folder / "stdout.txt"), errors_(folder / "stderr.txt") {
    const fs::path program = folder / "labelkite";
    // A new file, never one written over: a copy that ran before may still be mapped (ETXTBSY).
    fs::remove(program);
    fs::copy_file(LABELKITE_PROGRAM, program);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int result = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) pid_ = -1;
  }

  ~ProgramProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // Sends `signal` (none when 0) and waits for the end, at most a generous deadline (then the
  // process is killed). Returns the exit code, or -1 when the process did not exit normally.
  int End(int signal = 0) {
    if (signal != 0) ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a condition, not timing
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Whether the process is still running (not yet ended of its own accord).
  bool Running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  std::string Output() const { return ReadAll(output_); }
  std::string Errors() const { return ReadAll(errors_); }

 private:
  static std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path output_;
  fs::path errors_;
  pid_t pid_ = -1;
};

bool PortTakenOnLoopback(std::uint16_t port) {
  try {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(1, 0));
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

// Waits until the program accepts connections on `port`, or it ended, or a generous deadline passed.
bool WaitUntilServing(const ProgramProcess& program, std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (PortTakenOnLoopback(port)) return true;
    if (!program.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a condition, not timing
  }
  return false;
}

TEST(LabelkiteProgram, WithoutCertificatesEndsAtOnceNamingTheMissingFile) {
  const TempFolder temp;
  const fs::path& folder = temp.path();
  ProgramProcess program(folder);
  ASSERT_TRUE(program.Started());

  EXPECT_NE(program.End(), 0);
  EXPECT_NE(program.Errors().find((folder / "root.pex").string()), std::string::npos) << program.Errors();
}

TEST(LabelkiteProgram, RaisesItsOpenFileLimitToTheHardLimitAndSaysSo) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max == RLIM_INFINITY || original.rlim_max < 64) GTEST_SKIP() << "no finite hard limit";
  const TempFolder temp;
  // The program inherits a soft limit below its hard one; this test process gets its own back.
  const rlimit lowered{std::min<rlim_t>(original.rlim_cur, original.rlim_max / 2), original.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ProgramProcess program(temp.path());
  ::setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_TRUE(program.Started());
  program.End();  // no certificates: it stops once it has said what it has
  EXPECT_NE(program.Output().find("labelkite: open files: " + std::to_string(original.rlim_max) + "\n"),
            std::string::npos)
      << program.Output() << program.Errors();
}

TEST(LabelkiteProgram, WithItsHttpPortTakenEndsAtOnceNamingThePort) {
  const TempFolder temp;
  const fs::path& folder = temp.path();
  labelkite::test::WriteSelfSignedCertificate(folder);
  // Hold port 8139 on every address; if another process holds it already, the program fails alike.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int reuse = 1;  // closed connections of earlier tests must not keep the port from us
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8139);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool held =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  if (!held && !PortTakenOnLoopback(8139)) {
    ::close(fd);
    FAIL() << "could not take port 8139 for the test";
  }

  ProgramProcess program(folder);
  ASSERT_TRUE(program.Started());
  const int exitCode = program.End();
  ::close(fd);

  EXPECT_NE(exitCode, 0);
  EXPECT_NE(program.Errors().find("port 8139"), std::string::npos) << program.Errors();
}

TEST(LabelkiteProgram, ServesUntilSigtermThenEndsItsSessionsAndExitsCleanly) {
  if (PortTakenOnLoopback(8139) || PortTakenOnLoopback(8140)) {
    GTEST_SKIP() << "port 8139 or 8140 is in use (a running demo?)";
  }
  const TempFolder temp;
  const fs::path& folder = temp.path();
  labelkite::test::WriteSelfSignedCertificate(folder);
  ProgramProcess program(folder);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitUntilServing(program, 8139)) << program.Errors();
  ASSERT_TRUE(WaitUntilServing(program, 8140)) << program.Errors();

  // One session, with its data module on the embedded database in the program's folder.
  // Its connection is closed once the answer is in.
  const labelkite::test::HttpReply start = labelkite::test::StartSessionRequest(8139);
  ASSERT_EQ(start.status, Poco::Net::HTTPResponse::HTTP_OK) << start.body;
  ASSERT_NE(start.body.find("MainmForm"), std::string::npos) << start.body;
  ASSERT_FALSE(fs::is_empty(folder / "temp"));

  EXPECT_EQ(program.End(SIGTERM), 0) << program.Errors();
  EXPECT_TRUE(fs::is_empty(folder / "temp")) << "a session's cache folder outlived the server";
  EXPECT_FALSE(PortTakenOnLoopback(8139));
}

TEST(LabelkiteProgram, RemovesTheCacheFoldersOfAKilledRunAndSaysHowMany) {
  if (PortTakenOnLoopback(8139) || PortTakenOnLoopback(8140)) {
    GTEST_SKIP() << "port 8139 or 8140 is in use (a running demo?)";
  }
  const TempFolder temp;
  const fs::path& folder = temp.path();
  labelkite::test::WriteSelfSignedCertificate(folder);
  {
    ProgramProcess killed(folder);
    ASSERT_TRUE(killed.Started());
    ASSERT_TRUE(WaitUntilServing(killed, 8139)) << killed.Errors();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(labelkite::test::StartSessionRequest(8139).status, Poco::Net::HTTPResponse::HTTP_OK);
    }
    EXPECT_EQ(killed.End(SIGKILL), -1);
  }
  fs::create_directories(folder / "temp" / "keep");
  ASSERT_EQ(std::distance(fs::directory_iterator(folder / "temp"), fs::directory_iterator()), 3);

  ProgramProcess program(folder);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitUntilServing(program, 8139)) << program.Errors();
  EXPECT_EQ(program.End(SIGTERM), 0) << program.Errors();
  EXPECT_NE(program.Output().find("labelkite: removed 2 cache folders left by an earlier run\n"),
            std::string::npos)
      << program.Output();
  EXPECT_TRUE(fs::is_directory(folder / "temp" / "keep"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "temp"), fs::directory_iterator()), 1);
}

}  // namespace
