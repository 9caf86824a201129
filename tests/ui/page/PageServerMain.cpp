// labelkite-ui-page-server [--max-sessions N]: the runtime with a few small forms on ephemeral loopback
// ports, HTTP and HTTPS, for the page's browser tests. Its program folder is the folder it runs from;
// it writes a self-signed certificate there when none is present. Prints "http <port>",
// "https <port>" and "ready", and stops when its standard input closes.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/UniGUI.h"
#include "tests/support/SecondForm.h"
#include "tests/support/TestCertificate.h"

namespace {

using labelkite::test::SecondForm;

// Main module class registered in main; its clicks field is read and incremented only by
// CounterForm::btnCountClick, reached through UniMainModule().
struct PageModule : ui::TUniGUIMainModule {
  int clicks = 0;
};

// The static_cast does no check; it holds because main registers PageModule as the main module
// class, so the runtime's current main module is always one.
PageModule& UniMainModule() { return static_cast<PageModule&>(ui::CurrentMainModule()); }

// The default-constructed iterator marks end of stream, so this reads to the end; a stream that
// failed to open yields an empty string.
std::string ReadAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// A picture's size from its PNG header, "WxH", or "no PNG".
std::string PngSize(const std::string& bytes) {
  // PNG layout: 8 signature bytes, then the IHDR chunk's 4-byte length and 4-byte type, then width
  // at offset 16 and height at offset 20, so 24 bytes are the least that hold both; shorter input
  // or another signature gives "no PNG".
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "no PNG";
  // Reads 4 bytes big-endian, most significant first: bytes 00 00 01 40 shift in to 0x140, which
  // is 320.
  const auto number = [&bytes](std::size_t at) {
    std::uint32_t value = 0;
    // The cast to unsigned char stops a byte such as 0x89 from sign-extending over the upper bits
    // where char is signed.
    for (std::size_t i = at; i < at + 4; ++i) value = (value << 8U) | static_cast<unsigned char>(bytes[i]);
    return value;
  };
  // A width of 320 and a height of 240 give "320x240".
  return std::to_string(number(16)) + "x" + std::to_string(number(20));
}

// The camera page's shape: title buttons F, B and S, a live view that takes a picture on a tap. Each
// picture's message numbers it, so that a test sees how many reached the server.
class CameraForm : public ui::TUnimForm {
 public:
  explicit CameraForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "CameraForm") {
    Caption = "Camera";
    // Button 0 only gets its UI and a separator; TitleButtonClick has no branch for id 0, so it
    // does nothing there.
    auto& back = AddTitleButton(0);
    back.UI = "back";
    back.Separator = true;
    AddTitleButton(2, "F");
    AddTitleButton(3, "B");
    AddTitleButton(4, "S");
    OnTitleButtonClick = Bind(&CameraForm::TitleButtonClick);
    UnimFSCamera1 = &Create<ui::TUnimFSCamera>("UnimFSCamera1", *this);
    UnimFSCamera1->Align = ui::TAlign::alClient;
    UnimFSCamera1->Width = 122;
    UnimFSCamera1->Height = 92;
    // A tap on the live view takes a picture, as the S button's GetImage does, and either way the
    // result arrives through OnCameraOnGetImage.
    UnimFSCamera1->CameraGetImageOnClick = true;
    UnimFSCamera1->OnCameraOnGetImage = Bind(&CameraForm::CameraOnGetImage);
    UnimFSCamera1->OnCameraError = Bind(&CameraForm::CameraError);
  }
  // Ids 2, 3 and 4 map to front camera, back camera and a picture; any other id, including the
  // back button's 0, falls through every test.
  void TitleButtonClick(ui::TUnimTitleButton& sender) {
    if (sender.ButtonId == 2) UnimFSCamera1->StartCameraFront();
    if (sender.ButtonId == 3) UnimFSCamera1->StartCameraBack();
    if (sender.ButtonId == 4) UnimFSCamera1->GetImage();
  }
  // "named well" needs all three: the file lies directly in the session's cache folder, its stem
  // is only decimal digits, and its extension is .png; otherwise the full path is shown so a
  // failing test sees where it went. For <cache>/42.png holding a 320x240 PNG the first message is
  // "Picture 1: 320x240 named well".
  void CameraOnGetImage(ui::TUnimControl&, const std::string& PathImage) {
    const std::filesystem::path path(PathImage);
    std::ifstream file(path, std::ios::binary);
    const std::string bytes = ReadAll(file);
    const std::string stem = path.stem().string();
    // The cache folder is written with a trailing separator.
    const bool named = path.parent_path() == Session().CacheFolder().parent_path();
    // An empty stem must be rejected by the emptiness test, because find_first_not_of on an empty
    // string also returns npos.
    const bool digits = !stem.empty() && stem.find_first_not_of("0123456789") == std::string::npos;
    // The pre-increment numbers pictures from 1; a file that cannot be opened reads as empty and
    // is reported as "no PNG".
    ShowMessage("Picture " + std::to_string(++pictures_) + ": " + PngSize(bytes) +
                (named && digits && path.extension() == ".png" ? " named well" : " at " + PathImage));
  }
  // Name and error text go into one message unchanged, so a test can match both.
  void CameraError(ui::TUnimControl&, const std::string& Name, const std::string& Error) {
    ShowMessage(Name + " " + Error);
  }

  ui::TUnimFSCamera* UnimFSCamera1;

 private:
  // Counts pictures per form instance; it starts at 0 so the first message says "Picture 1".
  int pictures_ = 0;
};

// An upload button that reports every file it receives: its size and its bytes in hex.
class UploadForm : public ui::TUnimForm {
 public:
  // Images only, camera as the preferred source, up to two files chosen together; Completed
  // receives each file's stream.
  explicit UploadForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "UploadForm") {
    Caption = "Upload";
    UnimFileUploadButton1 = &Create<ui::TUnimFileUploadButton>("UnimFileUploadButton1", *this);
    UnimFileUploadButton1->Caption = "Choose a photo";
    UnimFileUploadButton1->Width = 320;
    UnimFileUploadButton1->Height = 300;
    UnimFileUploadButton1->Accept = "image";
    UnimFileUploadButton1->Capture = "camera";
    UnimFileUploadButton1->MaxFiles = 2;
    UnimFileUploadButton1->MultipleFiles = true;
    UnimFileUploadButton1->OnCompleted = Bind(&UploadForm::Completed);
  }
  // Each byte becomes two lowercase hex digits, high nibble first: bytes 0x0A 0xFF give "0aff". An
  // empty upload reports "Received 0 bytes: ".
  void Completed(ui::TUnimControl&, std::istream& AStream) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string bytes = ReadAll(AStream);
    std::string hex;
    for (const unsigned char c : bytes) {
      hex += kHex[c >> 4U];
      hex += kHex[c & 0x0FU];
    }
    ShowMessage("Received " + std::to_string(bytes.size()) + " bytes: " + hex);
  }

  ui::TUnimFileUploadButton* UnimFileUploadButton1;
};

// Markup wherever the server puts a text, first in the form's description, then in updates. The
// page shows all of it as text but a label's caption, which is HTML.
constexpr const char* kMarkup = "<b>x</b><img src=x onerror=alert(1)>";
// Differs from kMarkup so that a test can tell text set in the form's description from text set by
// an update.
constexpr const char* kMarkupAgain = "<i>y</i><img src=y onerror=alert(2)>";

class MarkupForm : public ui::TUnimForm {
 public:
  // kMarkup goes into the caption, title button 1, the tab's caption, the edit and the button;
  // only lblHtml gets real HTML, as the one caption the page renders as HTML.
  explicit MarkupForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "MarkupForm") {
    Caption = kMarkup;
    AddTitleButton(1, kMarkup);
    tabsMarkup = &Create<ui::TUnimTabPanel>("tabsMarkup", *this);
    tsMarkup = &Create<ui::TUnimTabSheet>("tsMarkup", *tabsMarkup);
    tsMarkup->Caption = kMarkup;
    lblHtml = &Create<ui::TUnimLabel>("lblHtml", *tsMarkup);
    lblHtml->Caption = "<b>bold</b> label";
    edMarkup = &Create<ui::TUnimEdit>("edMarkup", *tsMarkup);
    edMarkup->SetText(kMarkup);
    btnMarkup = &Create<ui::TUnimButton>("btnMarkup", *tsMarkup);
    btnMarkup->Caption = kMarkup;
    btnMarkup->OnClick = Bind(&MarkupForm::btnMarkupClick);
    btnMarkupAlert = &Create<ui::TUnimButton>("btnMarkupAlert", *tsMarkup);
    btnMarkupAlert->Caption = "Alert";
    btnMarkupAlert->OnClick = Bind(&MarkupForm::btnMarkupAlertClick);
  }
  // One event replaces every markup text with kMarkupAgain, so each arrives as an update, and
  // shows kMarkup as a message too. TitleButtons.front() is the single button the constructor
  // added.
  void btnMarkupClick(ui::TUnimControl&) {
    Caption = kMarkupAgain;
    TitleButtons.front().Caption = kMarkupAgain;
    tsMarkup->Caption = kMarkupAgain;
    lblHtml->Caption = "<i>italic</i> label";
    edMarkup->SetText(kMarkupAgain);
    btnMarkup->Caption = kMarkupAgain;
    ShowMessage(kMarkup);
  }
  // The exception's message is markup as well, so the text of a failing handler gets the same
  // check.
  void btnMarkupAlertClick(ui::TUnimControl&) { throw std::runtime_error(kMarkup); }

  ui::TUnimTabPanel* tabsMarkup;
  ui::TUnimTabSheet* tsMarkup;
  ui::TUnimLabel* lblHtml;
  ui::TUnimEdit* edMarkup;
  ui::TUnimButton* btnMarkup;
  ui::TUnimButton* btnMarkupAlert;
};

class CounterForm : public ui::TUnimForm {
 public:
  // The only app form main registers: no title or border icons, and a panel whose buttons count,
  // throw, or open one of the other forms.
  explicit CounterForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "CounterForm") {
    Caption = "Counter";
    ShowTitle = false;
    BorderIcons.clear();
    pnl = &Create<ui::TUnimPanel>("pnl", *this);
    pnl->Margins = {30, 50, 30, 30};
    lblCount = &Create<ui::TUnimLabel>("lblCount", *pnl);
    lblCount->Height = 27;
    btnCount = &Create<ui::TUnimButton>("btnCount", *pnl);
    btnCount->Caption = "Count";
    btnCount->Height = 47;
    btnCount->OnClick = Bind(&CounterForm::btnCountClick);
    btnFail = &Create<ui::TUnimButton>("btnFail", *pnl);
    btnFail->Caption = "Fail";
    btnFail->OnClick = Bind(&CounterForm::btnFailClick);
    btnOpen = &Create<ui::TUnimButton>("btnOpen", *pnl);
    btnOpen->Caption = "Open";
    btnOpen->OnClick = Bind(&CounterForm::btnOpenClick);
    btnCamera = &Create<ui::TUnimButton>("btnCamera", *pnl);
    btnCamera->Caption = "Camera";
    btnCamera->OnClick = Bind(&CounterForm::btnCameraClick);
    btnUpload = &Create<ui::TUnimButton>("btnUpload", *pnl);
    btnUpload->Caption = "Upload";
    btnUpload->OnClick = Bind(&CounterForm::btnUploadClick);
    btnMarkupForm = &Create<ui::TUnimButton>("btnMarkupForm", *pnl);
    btnMarkupForm->Caption = "Markup";
    btnMarkupForm->OnClick = Bind(&CounterForm::btnMarkupFormClick);
  }
  // The count lives in the main module, not in this form, and is incremented before use, so the
  // first click shows "Clicked 1" in both the label and the message.
  void btnCountClick(ui::TUnimControl&) {
    const int clicks = ++UniMainModule().clicks;
    lblCount->Caption = "Clicked " + std::to_string(clicks);
    ShowMessage("Clicked " + std::to_string(clicks));
  }
  void btnFailClick(ui::TUnimControl&) { throw std::runtime_error("Broken <b>handler</b>"); }
  // Main registers no other form class; SecondForm, CameraForm, UploadForm and MarkupForm are
  // reached only through GetFormInstance in these handlers.
  void btnOpenClick(ui::TUnimControl&) { UniMainModule().GetFormInstance<SecondForm>().Show(); }
  void btnCameraClick(ui::TUnimControl&) { UniMainModule().GetFormInstance<CameraForm>().Show(); }
  void btnUploadClick(ui::TUnimControl&) { UniMainModule().GetFormInstance<UploadForm>().Show(); }
  void btnMarkupFormClick(ui::TUnimControl&) { UniMainModule().GetFormInstance<MarkupForm>().Show(); }

  ui::TUnimPanel* pnl;
  ui::TUnimLabel* lblCount;
  ui::TUnimButton* btnCount;
  ui::TUnimButton* btnFail;
  ui::TUnimButton* btnOpen;
  ui::TUnimButton* btnCamera;
  ui::TUnimButton* btnUpload;
  ui::TUnimButton* btnMarkupForm;
};

class PageServerModule : public ui::TUniGUIServerModule {
 public:
  // Only errAjax is suppressed. TLS reads root.pex, cert.pex and key.pex; main writes a
  // self-signed certificate into the program folder when cert.pex is missing there.
  PageServerModule() {
    Title = "Page Test";
    SuppressErrors = {ui::TUniErrorKind::errAjax};
    SSL.Enabled = true;
    SSL.SSLOptions.RootCertFile = "root.pex";
    SSL.SSLOptions.CertFile = "cert.pex";
    SSL.SSLOptions.KeyFile = "key.pex";
  }

 protected:
  void FirstInit() override { InitServerModule(*this); }
};

}  // namespace

int main(int argc, char** argv) {
  try {
    ui::TServerOverrides overrides;
    overrides.Port = 0;
    overrides.SSLPort = 0;
    overrides.BindAddress = "127.0.0.1";
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Only the exact pair "--max-sessions N" is accepted; any other arguments print usage and exit
    // with 2. A non-numeric N makes std::stoul throw, which the catch turns into EXIT_FAILURE.
    if (args.size() == 2 && args[0] == "--max-sessions") {
      overrides.MaxSessions = std::stoul(args[1]);
    } else if (!args.empty()) {
      std::cerr << "usage: labelkite-ui-page-server [--max-sessions N]\n";
      return 2;
    }
    // /proc/self/exe is Linux's link to the running binary, so the folder is where the executable
    // lies, whatever the working directory.
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // Only cert.pex is checked; when it exists, the key and root files are taken as present too.
    if (!std::filesystem::exists(folder / "cert.pex")) labelkite::test::WriteSelfSignedCertificate(folder);

    // The three classes are registered before CreateServerModule receives the registry;
    // CounterForm is the app form the page opens with.
    ui::TUniGUIRegistry registry;
    registry.RegisterServerModuleClass<PageServerModule>();
    registry.RegisterMainModuleClass<PageModule>();
    registry.RegisterAppFormClass<CounterForm>();
    const auto server = ui::CreateServerModule<PageServerModule>(registry, overrides);
    // std::endl flushes, so a parent reading the pipe sees both ports and "ready" at once, before
    // the wait below.
    std::cout << "http " << server->BoundPort() << '\n'
              << "https " << server->BoundSSLPort() << '\n'
              << "ready" << std::endl;
    // Blocks until standard input reaches end of file, discarding whatever arrives; closing stdin
    // is the only stop signal.
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    // Reached only after input ends normally; an exception skips Stop and goes to the catch.
    server->Stop();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << "labelkite-ui-page-server: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
