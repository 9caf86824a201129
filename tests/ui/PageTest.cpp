// The page in a real headless Chromium: it starts a session, renders the form it is given and shows
// messages as text. Chromium's --dump-dom prints the document once the page has settled.

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/ui/UniGUI.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// SetUp checks this path with access(X_OK), so a machine without an executable here skips each
// test instead of failing it.
constexpr const char* kChromium = "/usr/bin/chromium";

// An empty main module, so a session starts without error and the one registered form is shown.
struct PageModule : ui::TUniGUIMainModule {};

// Its constructor always throws, so every session start fails; the angle brackets in the message
// let the failure test check that the dialog shows them escaped as text.
struct FailingPageModule : ui::TUniGUIMainModule {
  FailingPageModule() { throw std::runtime_error("Login timeout <expired>"); }
};

class PageForm : public ui::TUnimForm {
 public:
  explicit PageForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "PageForm") {
    // The page's <title> carries this caption; the server module's Title goes to the message box
    // heading instead, which the test checks separately.
    Caption = "Page caption";
    ShowTitle = false;
    BorderIcons.clear();
    OnBeforeShow = Bind(&PageForm::FormBeforeShow);
    nbTab = &Create<ui::TUnimTabPanel>("nbTab", *this);
    tsLogin = &Create<ui::TUnimTabSheet>("tsLogin", *nbTab);
    tsLogin->Caption = "Login";
    tsJob = &Create<ui::TUnimTabSheet>("tsJob", *nbTab);
    tsJob->Caption = "Job No";
    UniEUserName = &Create<ui::TUnimEdit>("UniEUserName", *tsLogin);
    UniEUserName->EmptyText = "Login";
    UniEUserName->MaxLength = 50;
    UniEPassword = &Create<ui::TUnimEdit>("UniEPassword", *tsLogin);
    UniEPassword->PasswordChar = '*';
    UnimJobNo = &Create<ui::TUnimNumberEdit>("UnimJobNo", *tsLogin);
    lblInfo = &Create<ui::TUnimLabel>("lblInfo", *tsLogin);
    // Markup that is already escaped and holds a line break: the test expects it in the DOM as
    // live HTML, with Chromium writing the break back as <br>.
    lblInfo->Caption = "Ann &amp; Bob<br/>RespID: 7";
    btnLogin = &Create<ui::TUnimButton>("btnLogin", *tsLogin);
    btnLogin->Caption = "Login";
  }
  // Runs before the form is shown: it disables the tsJob page, which the page renders as a
  // disabled tab, and queues a message whose tags must come out escaped.
  void FormBeforeShow(ui::TUnimControl&) {
    tsJob->SetEnabled(false);
    ShowMessage("<b>plain</b> text");
  }

  ui::TUnimTabPanel* nbTab;
  ui::TUnimTabSheet* tsLogin;
  ui::TUnimTabSheet* tsJob;
  ui::TUnimEdit* UniEUserName;
  ui::TUnimEdit* UniEPassword;
  ui::TUnimNumberEdit* UnimJobNo;
  ui::TUnimLabel* lblInfo;
  ui::TUnimButton* btnLogin;
};

class PageServerModule : public ui::TUniGUIServerModule {
 public:
  PageServerModule() { Title = "Page Title"; }

 protected:
  void FirstInit() override { InitServerModule(*this); }
};

template <class TModule>
std::unique_ptr<PageServerModule> StartServer(const fs::path& folder) {
  ui::TUniGUIRegistry registry;
  registry.RegisterMainModuleClass<TModule>();
  registry.RegisterAppFormClass<PageForm>();
  ui::TServerOverrides overrides;
  overrides.ProgramFolder = folder;
  // Port 0 lets the system pick a free port; the test reads the one actually bound through
  // BoundPort.
  overrides.Port = 0;
  overrides.BindAddress = "127.0.0.1";
  return ui::CreateServerModule<PageServerModule>(registry, overrides);
}

// The document as Chromium sees it after the page's script has run. Started through a shell only to
// drop Chromium's complaints about the missing desktop bus; the paths are ours and hold no quotes.
std::string DumpDom(const std::string& url, const fs::path& profile) {
  // exec makes the shell become Chromium, so the launched process is Chromium itself and wait()
  // reaps it; the virtual time budget lets the page's script and requests run before --dump-dom
  // prints.
  const std::string command = std::string("exec ") + kChromium +
                              " --headless --no-sandbox --disable-gpu --disable-background-networking"
                              " --no-first-run --virtual-time-budget=10000 --dump-dom"
                              " '--user-data-dir=" +
                              profile.string() + "' '" + url + "' 2>/dev/null";
  Poco::Pipe out;
  Poco::ProcessHandle process = Poco::Process::launch("/bin/sh", {"-c", command}, nullptr, &out, nullptr);
  Poco::PipeInputStream stream(out);
  std::string dom;
  // Reads until Chromium closes its output at exit, so the whole DOM is in hand before wait()
  // returns.
  Poco::StreamCopier::copyToString(stream, dom);
  process.wait();
  return dom;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
    // folder_ keeps the path so the tests need not reach into the optional.
    folder_ = temp_.emplace().path();
  }
  std::optional<labelkite::test::TempFolder> temp_;  // made only when the test runs
  fs::path folder_;                                  // the program folder, and Chromium's profile in it
};

TEST_F(PageTest, RendersTheFormAndShowsMessagesAsText) {
  auto server = StartServer<PageModule>(folder_);
  const std::string dom =
      DumpDom("http://127.0.0.1:" + std::to_string(server->BoundPort()) + "/", folder_ / "profile");
  // An ASSERT with the whole DOM as its message, since every later check would fail without saying
  // why if the form is missing.
  ASSERT_NE(dom.find("id=\"PageForm\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("<title>Page caption</title>"), std::string::npos)
      << "followed / to /m and titled the page";
  EXPECT_NE(dom.find("id=\"UniEUserName\""), std::string::npos);
  EXPECT_NE(dom.find("placeholder=\"Login\""), std::string::npos);
  EXPECT_NE(dom.find("maxlength=\"50\""), std::string::npos);
  EXPECT_NE(dom.find("type=\"password\""), std::string::npos);
  EXPECT_NE(dom.find("inputmode=\"decimal\""), std::string::npos) << dom;
  // Written as Chromium serializes it: the entity stays escaped and the self-closing break becomes
  // <br>.
  EXPECT_NE(dom.find(">Ann &amp; Bob<br>RespID: 7</div>"), std::string::npos) << "label captions are HTML";
  EXPECT_NE(dom.find("id=\"tsJob-tab\" role=\"tab\" disabled=\"\""), std::string::npos) << "disabled page";
  EXPECT_NE(dom.find("id=\"lk-dialog-title\">Page Title<"), std::string::npos)
      << "box titled with the server's title";
  EXPECT_NE(dom.find("id=\"lk-dialog-text\">&lt;b&gt;plain&lt;/b&gt; text<"), std::string::npos)
      << "messages are text";
  // Together with the check above: the tags appear only escaped, never as live markup.
  EXPECT_EQ(dom.find("<b>plain</b>"), std::string::npos);
  // Chromium may or may not send the page's end request as it quits.
  EXPECT_LE(server->SessionCount(), 1u) << "one page load, one session";
}

TEST_F(PageTest, MainModuleFailureShowsItsMessageAndOffersReload) {
  auto server = StartServer<FailingPageModule>(folder_);
  const std::string dom =
      DumpDom("http://127.0.0.1:" + std::to_string(server->BoundPort()) + "/m", folder_ / "profile");
  EXPECT_NE(dom.find("id=\"lk-dialog-text\">Login timeout &lt;expired&gt;<"), std::string::npos) << dom;
  // A failed main module means no form is rendered, only the dialog.
  EXPECT_EQ(dom.find("id=\"PageForm\""), std::string::npos);
  EXPECT_NE(dom.find("<button type=\"button\" id=\"lk-dialog-reload\">Reload</button>"), std::string::npos);
}

}  // namespace
