// The server module's start: its program folder, its registry, and the errors that name the port or
// certificate file that keeps it from listening.

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/WorkingDirectory.h"
#include "tests/ui/server/ServerFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace labelkite::test;

// TLS is off, so the server starts without any certificate files in the executable's folder, which
// ProgramFolderIsTheExecutablesFolderWithTrailingSeparator relies on.
class PlainServerModule : public TestServerModule {
 public:
  PlainServerModule() { SSL.Enabled = false; }
};

// Returns the message of the EListenError thrown while creating the server, or an empty string
// when creation succeeds, in which case the new server is dropped at once. Any other exception
// reaches the caller and fails the test.
std::string ListenError(const ui::TUniGUIRegistry& registry, const ui::TServerOverrides& overrides) {
  try {
    ui::CreateServerModule<TestServerModule>(registry, overrides);
  } catch (const ui::EListenError& error) {
    return error.what();
  }
  return "";
}

TEST(ServerStart, CertificatesAndTempFolderComeFromTheProgramFolderWhateverTheWorkingDirectory) {
  TempFolder program;
  TempFolder elsewhere;
  WriteSelfSignedCertificate(program.path());
  // The working directory stays elsewhere while this object lives; the last check, that elsewhere
  // stays empty, shows neither the certificates nor the temp folder were resolved against it.
  const WorkingDirectory cd(elsewhere.path());
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), LoopbackOverrides(program.path()));
  // Appending an empty element gives the trailing separator the start path is expected to carry.
  EXPECT_EQ(server->StartPath(), program.path() / "");
  Poco::Net::HTTPSClientSession client("127.0.0.1", server->BoundSSLPort(), ClientContext());
  Poco::Net::HTTPRequest request("POST", "/m/session", Poco::Net::HTTPMessage::HTTP_1_1);
  request.setContentType("application/json");
  request.set("X-Labelkite-Start", NewStartToken());
  EXPECT_EQ(Send(client, request, "{}").status, 200);
  // The temp folder appears inside the program folder once a session has started.
  EXPECT_TRUE(fs::is_directory(program.path() / "temp"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(ServerStart, ProgramFolderIsTheExecutablesFolderWithTrailingSeparator) {
  ui::TServerOverrides overrides;
  overrides.Port = 0;
  overrides.BindAddress = "127.0.0.1";
  auto server = ui::CreateServerModule<PlainServerModule>(MakeRegistry(), overrides);
  // With no ProgramFolder override, the start path is the folder of the running executable, read
  // from its link under /proc.
  EXPECT_EQ(server->StartPath(), fs::read_symlink("/proc/self/exe").parent_path() / "");
  EXPECT_EQ(server->StartPath().string().back(), '/');
  EXPECT_EQ(server->BoundSSLPort(), 0) << "no TLS listener unless enabled";
}

TEST(ServerStart, TakenPortFailsNamingThePort) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  Poco::Net::ServerSocket taken;
  // reuseAddress off, and the socket keeps listening for the whole test, so the server's own bind
  // on this port must fail.
  taken.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false, false);
  taken.listen();
  const std::uint16_t takenPort = taken.address().port();

  auto overrides = LoopbackOverrides(folder.path());
  overrides.Port = takenPort;
  EXPECT_NE(ListenError(MakeRegistry(), overrides).find("port " + std::to_string(takenPort)),
            std::string::npos);
  // Port goes back to 0 so the plain listener binds; only the TLS listener meets the taken port,
  // and the message must say HTTPS.
  overrides.Port = 0;
  overrides.SSLPort = takenPort;
  const std::string message = ListenError(MakeRegistry(), overrides);
  EXPECT_NE(message.find("HTTPS on port " + std::to_string(takenPort)), std::string::npos) << message;
}

TEST(ServerStart, MissingOrBrokenCertificateFailsNamingTheFile) {
  struct Case {
    const char* file;
    bool remove;
  };
  // Five cases: each of the three files missing, then the certificate and the key replaced by
  // plain text.
  for (const Case c : {Case{"cert.pex", true}, Case{"key.pex", true}, Case{"root.pex", true},
                       Case{"cert.pex", false}, Case{"key.pex", false}}) {
    SCOPED_TRACE(std::string(c.file) + (c.remove ? " missing" : " broken"));
    // A fresh folder per case, so one case's removed or broken file cannot carry into the next.
    TempFolder folder;
    WriteSelfSignedCertificate(folder.path());
    if (c.remove) {
      fs::remove(folder.path() / c.file);
    } else {
      std::ofstream(folder.path() / c.file) << "not a certificate\n";
    }
    const std::string message = ListenError(MakeRegistry(), LoopbackOverrides(folder.path()));
    // The message must hold the file's full path, not just its name.
    EXPECT_NE(message.find((folder.path() / c.file).string()), std::string::npos) << message;
  }
}

TEST(ServerStart, FirstInitMustHandOverTheRegistry) {
  // Leaves FirstInit as inherited, so InitServerModule is never called and creation throws
  // logic_error.
  class ForgetfulServerModule : public ui::TUniGUIServerModule {};
  ui::TServerOverrides overrides;
  overrides.Port = 0;
  overrides.BindAddress = "127.0.0.1";
  EXPECT_THROW(ui::CreateServerModule<ForgetfulServerModule>(MakeRegistry(), overrides), std::logic_error);
}

// What an earlier run left in the temp folder (a killed server's sessions, with their partial uploads)
// goes at the start, counted; anything not named as a cache folder is left alone.
TEST(ServerStart, CacheFoldersLeftByAnEarlierRunAreRemovedAtTheStart) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  const fs::path temp = folder.path() / "temp";
  // Thirty-two lowercase hex digits, the only form of name this test expects to be taken away.
  const std::string hex = "0123456789abcdef0123456789abcdef";
  folder.Write("temp/" + hex + "/upload-1", "partial");
  folder.Write("temp/fedcba9876543210fedcba9876543210/12345.png", "picture");
  fs::create_directories(temp / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  // Each misses that form by one rule: uppercase digits, one digit short, not hex at all, one
  // digit too many.
  const std::vector<std::string> kept{"0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcde",
                                      "notes", "0123456789abcdef0123456789abcdef0"};
  for (const std::string& name : kept) fs::create_directories(temp / name);
  // A matching name, but a regular file, so it stays.
  folder.Write("temp/ffffffffffffffffffffffffffffffff", "a file, not a folder");
  // A matching name, but a symlink to a folder: the link stays, and so does notes behind it.
  fs::create_directory_symlink(temp / "notes", temp / "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee");

  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), LoopbackOverrides(folder.path()));
  // Three removed: the two folders with files in them and the empty one; every other entry stays.
  EXPECT_EQ(server->LeftoverCacheFoldersRemoved(), 3u);
  EXPECT_FALSE(fs::exists(temp / hex));
  EXPECT_FALSE(fs::exists(temp / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  for (const std::string& name : kept) EXPECT_TRUE(fs::is_directory(temp / name)) << name;
  EXPECT_TRUE(fs::is_regular_file(temp / "ffffffffffffffffffffffffffffffff"));
  EXPECT_TRUE(fs::is_symlink(temp / "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"));

  // This run's sessions are its own.
  const HttpReply start = StartSessionRequest(server->BoundPort());
  ASSERT_EQ(start.status, 200);
  server.reset();
  // A second server on the same folder, started after the first was destroyed by reset.
  const auto again =
      ui::CreateServerModule<TestServerModule>(MakeRegistry(), LoopbackOverrides(folder.path()));
  // Zero, since the first server removed its own session's folder on the way down.
  EXPECT_EQ(again->LeftoverCacheFoldersRemoved(), 0u) << "a server that stopped left none";
}

TEST(ServerStart, ARunThatCannotListenTakesNoCacheFolderAway) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  const fs::path leftover = folder.path() / "temp" / "0123456789abcdef0123456789abcdef";
  fs::create_directories(leftover);
  Poco::Net::ServerSocket taken;
  taken.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false, false);
  taken.listen();
  auto overrides = LoopbackOverrides(folder.path());
  overrides.Port = taken.address().port();
  // The port is held, so creation fails before any cleanup of the temp folder.
  EXPECT_FALSE(ListenError(MakeRegistry(), overrides).empty());
  EXPECT_TRUE(fs::is_directory(leftover)) << "perhaps another server's session";
}

}  // namespace
