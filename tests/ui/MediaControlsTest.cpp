// The camera and upload controls driven through a session, as the server drives them, without a server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/UniGUI.h"
#include "platform/ui/server/PictureNames.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads a whole file as bytes, so tests can compare what handlers saw with what was sent.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Form with a camera, two buttons that drive it, an upload button limited to 3 files, and a second
// upload button inside a disabled panel. That last one shows that a disabled container blocks its
// children's file events.
class MediaForm : public ui::TUnimForm {
 public:
  explicit MediaForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "MediaForm") {
    UnimFSCamera1 = &Create<ui::TUnimFSCamera>("UnimFSCamera1", *this);
    UnimFSCamera1->OnCameraOnGetImage = Bind(&MediaForm::CameraOnGetImage);
    UnimFSCamera1->OnCameraError = Bind(&MediaForm::CameraError);
    btnFront = &Create<ui::TUnimButton>("btnFront", *this);
    btnFront->OnClick = Bind(&MediaForm::btnFrontClick);
    btnShoot = &Create<ui::TUnimButton>("btnShoot", *this);
    btnShoot->OnClick = Bind(&MediaForm::btnShootClick);
    UnimFileUploadButton1 = &Create<ui::TUnimFileUploadButton>("UnimFileUploadButton1", *this);
    UnimFileUploadButton1->MaxFiles = 3;
    UnimFileUploadButton1->OnCompleted = Bind(&MediaForm::UploadCompleted);
    pnlOff = &Create<ui::TUnimPanel>("pnlOff", *this);
    pnlOff->Enabled = false;
    upOff = &Create<ui::TUnimFileUploadButton>("upOff", *pnlOff);
    upOff->OnCompleted = Bind(&MediaForm::UploadCompleted);
  }

  // Records each picture's path, and its bytes as they are when the handler runs, so tests can
  // check both the name and the content.
  void CameraOnGetImage(ui::TUnimControl& sender, const std::string& PathImage) {
    EXPECT_EQ(&sender, UnimFSCamera1);
    pictures.push_back(PathImage);
    pictureBytes.push_back(ReadFile(PathImage));
  }
  void CameraError(ui::TUnimControl&, const std::string& Name, const std::string& Error) {
    ShowMessage(Name + " " + Error);
  }
  void btnFrontClick(ui::TUnimControl&) { UnimFSCamera1->StartCameraFront(); }
  void btnShootClick(ui::TUnimControl&) { UnimFSCamera1->GetImage(); }
  // Reads the stream twice. After the first read drains it, clear resets the end-of-file state
  // that would otherwise make seekg fail, and the second read must match the first.
  void UploadCompleted(ui::TUnimControl&, std::istream& AStream) {
    std::string bytes{std::istreambuf_iterator<char>(AStream), {}};
    // The stream may be read again from the start.
    AStream.clear();
    AStream.seekg(0);
    const std::string again{std::istreambuf_iterator<char>(AStream), {}};
    EXPECT_EQ(again, bytes);
    uploads.push_back(bytes);
    // Content starting with "fail" makes the handler throw after recording it, so one upload can
    // mix failing and succeeding files.
    if (bytes.rfind("fail", 0) == 0) throw std::runtime_error("Cannot read " + bytes);
    ShowMessage("Stored " + std::to_string(bytes.size()));
  }

  ui::TUnimFSCamera* UnimFSCamera1;
  ui::TUnimButton* btnFront;
  ui::TUnimButton* btnShoot;
  ui::TUnimFileUploadButton* UnimFileUploadButton1;
  ui::TUnimPanel* pnlOff;
  ui::TUnimFileUploadButton* upOff;
  std::vector<std::string> pictures;
  std::vector<std::string> pictureBytes;
  std::vector<std::string> uploads;
};

// Each test gets its own cache folder as the session's file folder, a started session showing
// MediaForm, and the main module kept current.
class MediaControlsTest : public ::testing::Test {
 protected:
  MediaControlsTest()
      : session([] { return std::make_unique<ui::TUniGUIMainModule>(); },
                [](ui::TUniGUISession& s) { return std::make_unique<MediaForm>(s); }, "T",
                cache.path() / "") {
    start = session.Start();
    current.emplace(session.MainModule());
  }

  MediaForm& form() { return static_cast<MediaForm&>(session.MainForm()); }

  // A file as the server receives it: written into the session's cache folder.
  ui::TReceivedFile Received(const std::string& name, const std::string& bytes,
                             const std::string& type = "image/png") {
    // The file is placed in the cache folder, as the server places received files, under a name
    // the test chooses, so it can later check that the file was moved or deleted.
    return {cache.Write(name, bytes), type};
  }

  json Files(const std::string& control, const std::string& event,
             const std::vector<ui::TReceivedFile>& files) {
    return session.HandleFileEvent({"MediaForm", control, event, {}, {}}, files);
  }

  json Click(const std::string& control) {
    return session.HandleEvent({"MediaForm", control, "click", {}, {}});
  }

  // Declared before session so it is built first, since session's constructor needs its path. It
  // is also removed only after session is gone.
  labelkite::test::TempFolder cache;
  ui::TUniGUISession session;
  json start;
  // The test's events run with the module current, as in the server's request turn.
  std::optional<ui::CurrentMainModuleScope> current;
};

// ---------- camera ----------

TEST_F(MediaControlsTest, PictureGetsARandomNumberNameWithTheExtensionOfItsType) {
  struct Case {
    const char* type;
    const char* extension;
  };
  // The last case checks that the type matches regardless of letter case and with parameters after
  // a semicolon.
  for (const Case c : {Case{"image/png", ".png"}, Case{"image/jpeg", ".jpeg"}, Case{"image/svg+xml", ".svg"},
                       Case{"Image/PNG; name=x", ".png"}}) {
    SCOPED_TRACE(c.type);
    // Ten bytes including a NUL, a CR and an LF, followed by the type, so the content differs per
    // case and must pass through byte for byte.
    const ui::TReceivedFile file = Received("upload-1", std::string("picture\0\r\n", 10) + c.type, c.type);
    const json answer = Files("UnimFSCamera1", "getimage", {file});
    EXPECT_FALSE(answer.contains("alert")) << answer;
    ASSERT_FALSE(form().pictures.empty());
    const fs::path picture = form().pictures.back();
    EXPECT_EQ(picture.parent_path(), cache.path());
    EXPECT_EQ(picture.extension(), c.extension);
    const std::string stem = picture.stem().string();
    ASSERT_FALSE(stem.empty());
    // The stem must be digits only and below 999,999,999. The round trip through stoull and
    // to_string also rules out leading zeros: 0042 would come back as 42.
    EXPECT_EQ(stem.find_first_not_of("0123456789"), std::string::npos) << stem;
    EXPECT_LT(std::stoull(stem), 999'999'999ULL);
    EXPECT_EQ(std::to_string(std::stoull(stem)), stem) << "plain decimal text";
    EXPECT_EQ(form().pictureBytes.back(), std::string("picture\0\r\n", 10) + c.type);
    EXPECT_TRUE(fs::exists(picture)) << "the page's handler finds it; nobody deletes it";
    EXPECT_FALSE(fs::exists(file.Path)) << "moved, not copied";
  }
}

// Refused camera events delete every received file, whether the problem is a GIF type, two files
// or none. The cache folder ends empty and no handler runs.
TEST_F(MediaControlsTest, PictureOfAnotherTypeOrCountIsRefusedAndItsFilesDeleted) {
  const ui::TReceivedFile gif = Received("upload-gif", "GIF89a", "image/gif");
  EXPECT_THROW(Files("UnimFSCamera1", "getimage", {gif}), ui::ERefused);
  EXPECT_FALSE(fs::exists(gif.Path));

  const ui::TReceivedFile one = Received("upload-1", "a");
  const ui::TReceivedFile two = Received("upload-2", "b");
  EXPECT_THROW(Files("UnimFSCamera1", "getimage", {one, two}), ui::ERefused);
  EXPECT_THROW(Files("UnimFSCamera1", "getimage", {}), ui::ERefused);
  EXPECT_FALSE(fs::exists(one.Path));
  EXPECT_FALSE(fs::exists(two.Path));
  EXPECT_TRUE(form().pictures.empty());
  EXPECT_TRUE(fs::is_empty(cache.path()));
}

// The number source is replaced by a list. 5 is taken by an older file and is tried twice before
// 42 succeeds, so next ends at 3 and the older picture keeps its bytes.
TEST(PictureNames, ATakenNameIsNeverOverwrittenAnotherNumberIsTried) {
  labelkite::test::TempFolder folder;
  folder.Write("5.png", "older picture");
  const fs::path source = folder.Write("upload-x", "new picture");
  std::vector<std::uint32_t> numbers{5, 5, 42};
  std::size_t next = 0;
  const fs::path target =
      ui::MoveToNewNumberedName(source, folder.path(), ".png", [&] { return numbers.at(next++); });
  EXPECT_EQ(target, folder.path() / "42.png");
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(ReadFile(folder.path() / "5.png"), "older picture");
  EXPECT_EQ(ReadFile(target), "new picture");
  EXPECT_FALSE(fs::exists(source));

  const fs::path another = folder.Write("upload-y", "third");
  // A source that always gives the taken 5 makes the move give up with EUniGUIError, leaving the
  // uploaded file where it was.
  EXPECT_THROW(ui::MoveToNewNumberedName(another, folder.path(), ".png", [] { return 5u; }), ui::EUniGUIError)
      << "gives up when every number it is given is taken";
  EXPECT_TRUE(fs::exists(another));
  EXPECT_EQ(ReadFile(folder.path() / "5.png"), "older picture");
}

// Over 1000 draws, the largest stays below kPictureNumberLimit and above 0.
TEST(PictureNames, RandomNumbersStayBelowTheLimit) {
  std::uint32_t largest = 0;
  for (int i = 0; i < 1000; ++i) largest = std::max(largest, ui::RandomPictureNumber());
  EXPECT_LT(largest, ui::kPictureNumberLimit);
  EXPECT_GT(largest, 0u);
}

// cameraerror carries a name and a message as two arguments, and the handler joins them with a
// space into one message. The resize event changes nothing and produces no message.
TEST_F(MediaControlsTest, CameraErrorGivesNameAndMessageAndResizeIsIgnored) {
  json answer = session.HandleEvent(
      {"MediaForm", "UnimFSCamera1", "cameraerror", {"NotAllowedError", "Permission denied"}, {}});
  EXPECT_EQ(answer["messages"], json::array({"NotAllowedError Permission denied"}));

  answer = session.HandleEvent({"MediaForm", "UnimFSCamera1", "fs_camera_resize", {}, {}});
  EXPECT_EQ(answer["messages"], json::array());
  EXPECT_FALSE(answer.contains("alert"));
  EXPECT_EQ(answer["updates"], json::object());

  // One argument is too few for cameraerror, and getimage without a file is refused.
  EXPECT_THROW(session.HandleEvent({"MediaForm", "UnimFSCamera1", "cameraerror", {"OnlyAName"}, {}}),
               ui::ERefused);
  EXPECT_THROW(session.HandleEvent({"MediaForm", "UnimFSCamera1", "getimage", {}, {}}), ui::ERefused)
      << "a picture comes with its file";
}

// The start description gives the camera its default back camera as environment, with width 320
// and height 480.
TEST_F(MediaControlsTest, StartAndGetImageCalledByAHandlerReachThePageInItsAnswer) {
  const json& camera = start["forms"]["MediaForm"]["children"][0];
  EXPECT_EQ(camera["type"], "fscamera");
  EXPECT_EQ(camera["camera"], "environment") << "CameraDefault Back";
  EXPECT_EQ(camera["width"], 320);
  EXPECT_EQ(camera["height"], 480) << "the control's own Height, 480 unless set";
  EXPECT_FALSE(camera.contains("cameraHeight")) << "one height, not two";

  // Each start request is counted. The first click sends both the camera choice user and
  // cameraStarts 1; the second sends only the count 2, since the camera is unchanged.
  json answer = Click("btnFront");
  EXPECT_EQ(answer["updates"]["MediaForm"]["UnimFSCamera1"], json({{"camera", "user"}, {"cameraStarts", 1}}));
  answer = Click("btnFront");
  EXPECT_EQ(answer["updates"]["MediaForm"]["UnimFSCamera1"], json({{"cameraStarts", 2}}))
      << "the same camera again is a new start";
  answer = Click("btnShoot");
  EXPECT_EQ(answer["updates"]["MediaForm"]["UnimFSCamera1"], json({{"pictureRequests", 1}}));
}

// ---------- upload ----------

TEST_F(MediaControlsTest, CompletedRunsOncePerFileInOrderWithExactlyItsBytes) {
  // Three files: ten bytes including NULs, an empty file, and 200000 bytes of 0xFF plus "end". The
  // messages report their sizes, 10, 0 and 200003.
  const std::vector<std::string> contents{std::string("\x89PNG\r\n\x1a\n\0\0", 10), "",
                                          std::string(200000, '\xff') + "end"};
  std::vector<ui::TReceivedFile> files;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    files.push_back(Received("upload-" + std::to_string(i), contents[i], "application/octet-stream"));
  }
  const json answer = Files("UnimFileUploadButton1", "upload", files);
  EXPECT_EQ(form().uploads, contents);
  EXPECT_EQ(answer["messages"], json::array({"Stored 10", "Stored 0", "Stored 200003"}));
  // After the handlers have run, each received file is gone from the cache.
  for (const auto& file : files) EXPECT_FALSE(fs::exists(file.Path)) << "the control's copy is done with";
}

// Limits are checked before any handler runs. Four files exceed MaxFiles 3 and no files is
// refused. With MaxFileSize 5, a six-byte file refuses the whole upload even though the first file
// fits, and every refused file is deleted.
TEST_F(MediaControlsTest, UploadOfNoFileTooManyOrTooLargeIsRefusedWithTheControlsTextBeforeAnyHandler) {
  const json& upload = start["forms"]["MediaForm"]["children"][3];
  EXPECT_EQ(upload["messages"]["maxFilesError"], "You can upload maximum 3 files.");

  std::vector<ui::TReceivedFile> files;
  for (int i = 0; i < 4; ++i) files.push_back(Received("upload-" + std::to_string(i), "photo"));
  try {
    Files("UnimFileUploadButton1", "upload", files);
    ADD_FAILURE() << "four files were taken";
  } catch (const ui::ERefused& refused) {
    EXPECT_STREQ(refused.what(), "You can upload maximum 3 files.");
  }
  try {
    Files("UnimFileUploadButton1", "upload", {});
    ADD_FAILURE() << "no file was taken";
  } catch (const ui::ERefused& refused) {
    EXPECT_STREQ(refused.what(), "Please select a file");
  }
  form().UnimFileUploadButton1->MaxFileSize = 5;
  try {
    Files("UnimFileUploadButton1", "upload", {Received("upload-1", "12345"), Received("upload-2", "123456")});
    ADD_FAILURE() << "a file above MaxFileSize was taken";
  } catch (const ui::ERefused& refused) {
    EXPECT_STREQ(refused.what(), "File is bigger than maximum allowed size");
  }
  EXPECT_TRUE(form().uploads.empty());
  EXPECT_TRUE(fs::is_empty(cache.path()));
}

// Each case fails a different check: a disabled panel, an unknown form, a button that takes no
// files, and an event the upload button does not know. Each time, the received file is deleted.
TEST_F(MediaControlsTest, RefusedFileEventsDeleteTheirFiles) {
  struct Case {
    const char* form;
    const char* control;
    const char* event;
  };
  for (const Case c :
       {Case{"MediaForm", "upOff", "upload"}, Case{"Nope", "UnimFileUploadButton1", "upload"},
        Case{"MediaForm", "btnFront", "upload"}, Case{"MediaForm", "UnimFileUploadButton1", "drop"}}) {
    SCOPED_TRACE(std::string(c.form) + "/" + c.control + "/" + c.event);
    const ui::TReceivedFile file = Received("upload-x", "photo");
    EXPECT_THROW(session.HandleFileEvent({c.form, c.control, c.event, {}, {}}, {file}), ui::ERefused);
    EXPECT_FALSE(fs::exists(file.Path));
  }
  EXPECT_TRUE(form().uploads.empty());
}

// FileAllowance answers before any file is received, giving the maximum count for the control and
// event plus the text used to refuse more. Controls or events that take no files get 0.
TEST_F(MediaControlsTest, FileAllowanceGivesEachControlsLimitAndRefusesAsTheFileEventWould) {
  struct Case {
    const char* control;
    const char* event;
    std::size_t maxFiles;
    const char* tooMany;
  };
  for (const Case c :
       {Case{"UnimFileUploadButton1", "upload", 3, "You can upload maximum 3 files."},
        Case{"UnimFSCamera1", "getimage", 1, "Camera UnimFSCamera1 takes one picture at a time"},
        Case{"UnimFSCamera1", "cameraerror", 0, "Control UnimFSCamera1 takes no files with \"cameraerror\""},
        Case{"btnFront", "click", 0, "Control btnFront takes no files with \"click\""}}) {
    SCOPED_TRACE(std::string(c.control) + "/" + c.event);
    const auto allowance = session.FileAllowance({"MediaForm", c.control, c.event, {}, {}});
    EXPECT_EQ(allowance.MaxFiles, c.maxFiles);
    EXPECT_EQ(allowance.TooManyText, c.tooMany);
  }
  // It refuses in the same cases as the file event itself.
  EXPECT_THROW(session.FileAllowance({"MediaForm", "upOff", "upload", {}, {}}), ui::ERefused)
      << "disabled panel";
  EXPECT_THROW(session.FileAllowance({"Nope", "UnimFileUploadButton1", "upload", {}, {}}), ui::ERefused);
  EXPECT_THROW(session.FileAllowance({"MediaForm", "nothing", "upload", {}, {}}), ui::ERefused);
  EXPECT_TRUE(form().uploads.empty() && form().pictures.empty()) << "no handler runs";
}

// A failing handler does not stop the files after it. All three handlers run, the one success
// gives a message, and both failures are joined by a newline in the alert.
TEST_F(MediaControlsTest, AFailingFileDoesNotStopTheNextAndEveryDistinctFailureIsAlerted) {
  json answer =
      Files("UnimFileUploadButton1", "upload",
            {Received("upload-1", "fail A"), Received("upload-2", "good"), Received("upload-3", "fail B")});
  EXPECT_EQ(form().uploads, (std::vector<std::string>{"fail A", "good", "fail B"}));
  EXPECT_EQ(answer["messages"], json::array({"Stored 4"}));
  EXPECT_EQ(answer["alert"], "Cannot read fail A\nCannot read fail B");

  // Two identical failures produce a single alert line. uploads grows from 3 to 5, since both
  // handlers still ran.
  answer = Files("UnimFileUploadButton1", "upload",
                 {Received("upload-1", "fail A"), Received("upload-2", "fail A")});
  EXPECT_EQ(answer["alert"], "Cannot read fail A");
  EXPECT_EQ(form().uploads.size(), 5u);
}

}  // namespace
