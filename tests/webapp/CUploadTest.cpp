// The upload page: form data, storing uploads under person, job and a fresh GUID, and the recording
// of what was stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "recognition/AppUtils.h"
#include "tests/webapp/PhotoPageTestSession.h"
#include "webapp/screens/cupload.h"

namespace labelkite::test {
namespace {

// The message the handler reports for person 12 and job 345 under the session's default vision
// reply: job, person, manufacturer, size and serial, in the same values the drive row in the main
// storage test holds.
const std::string kSeagateMessage = "Job Recorded: 345 RespID: 12 HDD: Seagate Size: 2TB ZA1B2C3D";
// Only uppercase hex in the 8-4-4-4-12 groups matches, so a stored name with a lowercase GUID
// fails every name check below.
const std::string kGuid = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

// A stream that claims `claimed` bytes but delivers only `bytes`, as a broken upload would.
class ShortStreamBuf : public std::streambuf {
 public:
  // The get area covers every delivered byte from the start, while `claimed` is kept apart and
  // only shows through seeking.
  ShortStreamBuf(std::string bytes, std::streamoff claimed) : bytes_(std::move(bytes)), claimed_(claimed) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 protected:
  // Reports positions as a file of `claimed` bytes would. With 150 delivered and 4000 claimed,
  // seeking to the end gives 4000 and seeking back to the start gives 0, yet a read from 0 still
  // yields only 150 bytes and then end of file.
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    // Past the delivered bytes the position is only claimed: reading there gives nothing.
    const off_type current = gptr() < egptr() ? gptr() - eback() : beyond_;
    // `beg` counts from 0, `end` from the claimed size, and `cur` from the position worked out
    // just above.
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::end ? claimed_ : current;
    return seekpos(base + offset, std::ios_base::in);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    const auto at = static_cast<off_type>(position);
    // Positions below 0 or past the claimed size fail with -1, the streambuf signal for a failed
    // seek.
    if (at < 0 || at > claimed_) return pos_type(off_type(-1));
    const auto delivered = static_cast<off_type>(bytes_.size());
    beyond_ = at;
    // The read pointer stops at the last delivered byte, so any position from 150 up to 4000
    // leaves nothing to read.
    setg(bytes_.data(), bytes_.data() + std::min(at, delivered), bytes_.data() + bytes_.size());
    return position;
  }

 private:
  std::string bytes_;
  std::streamoff claimed_;
  // The last position sought, used as the current position once the read pointer sits at the end
  // of the delivered bytes.
  off_type beyond_ = 0;
};

class CUploadTest : public PhotoPageSession {
 protected:
  // Returns the session's single upload form with person and job set. The defaults 12 and 345 are
  // the values in `kSeagateMessage`.
  TfrmCUpload& Upload(std::int32_t person = 12, std::int32_t job = 345) {
    TfrmCUpload& upload = frmCUpload();
    upload.iRespID = person;
    upload.iJobID = job;
    return upload;
  }

  // Hands one received file to the handler as the upload control does: a stream over a file of its
  // own in the cache folder, under the name the phone sent.
  void Send(TfrmCUpload& upload, const std::string& bytes, const std::string& sentName = "photo.jpg") {
    // Opened in binary mode so the handler receives the bytes unchanged.
    std::ifstream stream(CachePhoto(sentName, bytes), std::ios::binary);
    // Calls the completion handler directly, as the page would after one file arrives.
    upload.UnimFileUploadButton1Completed(*upload.UnimFileUploadButton1, stream);
  }

  // The names in the temporary folder, where the handler stores each accepted upload.
  std::vector<std::string> Stored() const { return NamesIn(TemporaryFolder()); }
};

TEST_F(CUploadTest, OneFormPerSessionWithTheUploadButtonCoveringThePage) {
  StartSession();
  TfrmCUpload& upload = frmCUpload();
  // A second call hands back the same form, so every test below works on one instance per session.
  EXPECT_EQ(&frmCUpload(), &upload);

  EXPECT_EQ(upload.Name(), "frmCUpload");
  EXPECT_EQ(upload.Caption, "File Upload");
  EXPECT_TRUE(upload.ShowTitle);
  EXPECT_TRUE(upload.BorderIcons.contains(ui::TBorderIcon::biSystemMenu));
  EXPECT_FALSE(upload.OnTitleButtonClick);
  // Both title buttons carry id 1, so only their order, caption and separator tell them apart.
  ASSERT_EQ(upload.TitleButtons.size(), 2u);
  EXPECT_EQ(upload.TitleButtons[0].ButtonId, 1);
  EXPECT_EQ(upload.TitleButtons[0].Caption, "");
  EXPECT_EQ(upload.TitleButtons[0].IconCls, "add");
  EXPECT_TRUE(upload.TitleButtons[0].Separator);
  EXPECT_EQ(upload.TitleButtons[1].ButtonId, 1);
  EXPECT_EQ(upload.TitleButtons[1].Caption, "OK");
  EXPECT_EQ(upload.TitleButtons[1].IconCls, "add");
  EXPECT_FALSE(upload.TitleButtons[1].Separator);
  // Person and job stay at 0 until a caller sets them, and the four text fields start empty.
  EXPECT_EQ(upload.iRespID, 0);
  EXPECT_EQ(upload.iJobID, 0);
  EXPECT_TRUE(upload.sPath.empty() && upload.sSerial.empty() && upload.sMfg.empty() && upload.sSize.empty());

  ASSERT_NE(upload.UnimFileUploadButton1, nullptr);
  const ui::TUnimFileUploadButton& button = *upload.UnimFileUploadButton1;
  EXPECT_EQ(upload.FindControl("UnimFileUploadButton1"), &button);
  EXPECT_EQ(button.Left, 0);
  EXPECT_EQ(button.Top, 0);
  EXPECT_EQ(button.Width, 320);
  EXPECT_EQ(button.Height, 481);
  EXPECT_EQ(button.Caption, "UnimFileUploadButton1");
  EXPECT_EQ(button.Accept, "image");
  EXPECT_EQ(button.Capture, "camera");
  EXPECT_EQ(button.MaxFiles, 20);
  EXPECT_FALSE(button.MultipleFiles);
  EXPECT_FALSE(button.DragDrop);
  EXPECT_EQ(button.MaxFileSize, 0);
  const ui::TUploadMessages& m = button.Messages;
  EXPECT_EQ(std::vector<std::string>({m.Uploading, m.PleaseWait, m.Cancel, m.Processing, m.UploadError,
                                      m.Upload, m.NoFileError, m.BrowseText, m.UploadTimeout, m.MaxSizeError,
                                      m.MaxFilesError}),
            std::vector<std::string>({"Uploading...", "Please Wait", "Cancel", "Processing...",
                                      "Upload Error", "Upload", "Please select a file", "Browse...",
                                      "Timeout occurred...", "File is bigger than maximum allowed size",
                                      "You can upload maximum %d files."}));
  // The completion handler is wired, and it is what routes files from the page to the form.
  EXPECT_TRUE(button.OnCompleted);
}

TEST_F(CUploadTest, StoresUnderPersonJobAndAGuidThenRecordsAndFilesThatStoredName) {
  StartSession();
  TfrmCUpload& upload = Upload(12, 345);

  Send(upload, PngBytes(2000));

  EXPECT_EQ(Messages(), std::vector<std::string>{kSeagateMessage});
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  // The stored name is person, job and a fresh GUID joined by underscores. The extension comes
  // from the PNG header.
  EXPECT_TRUE(std::regex_match(stored[0], std::regex("12_345_" + kGuid + "\\.png"))) << stored[0];
  EXPECT_EQ(ReadFile(TemporaryFolder() / stored[0]), PngBytes(2000));
  // `sPath` holds the full path of the stored file, not just its name.
  EXPECT_EQ(upload.sPath, (TemporaryFolder() / stored[0]).string());
  // The row records only the stored name. Its id is "1" because it is the first row in the table.
  EXPECT_EQ(Drives(), (std::vector<DriveRow>{{"1", "2TB", "Seagate", 12, 345, "ZA1B2C3D", stored[0]}}));
  // The filed copy is named by row id plus extension, so row 1 becomes `1.png`, whatever the
  // stored name was.
  EXPECT_EQ(Filed(), std::vector<std::string>{"1.png"});
  EXPECT_EQ(ReadFile(ImageFolder() / "1.png"), PngBytes(2000));
}

TEST_F(CUploadTest, UploadsBelowOneHundredBytesAreIgnoredSilently) {
  StartSession();
  TfrmCUpload& upload = Upload();
  // Earlier values are put in place so the test can see which fields an ignored upload touches.
  upload.sPath = "/earlier/upload.png";
  upload.sSerial = upload.sMfg = upload.sSize = "earlier";

  Send(upload, PngBytes(99));

  EXPECT_TRUE(Messages().empty());
  // The temporary folder exists even though nothing was stored in it.
  EXPECT_TRUE(fs::is_directory(TemporaryFolder()));
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(vision_.requests().empty());
  EXPECT_TRUE(Drives().empty());
  // The ignored upload keeps the earlier path but clears serial, manufacturer and size, so those
  // three are cleared before the size check turns it away.
  EXPECT_EQ(upload.sPath, "/earlier/upload.png");
  EXPECT_EQ(upload.sSerial, "");
  EXPECT_EQ(upload.sMfg, "");
  EXPECT_EQ(upload.sSize, "");

  // Exactly 100 bytes is accepted, so the cutoff lets 100 through and turns away 99.
  Send(upload, PngBytes(100));

  EXPECT_EQ(Messages(), std::vector<std::string>{kSeagateMessage});
  EXPECT_EQ(Stored().size(), 1u);
  EXPECT_EQ(vision_.requests().size(), 1u);
  EXPECT_EQ(Drives().size(), 1u);
}

TEST_F(CUploadTest, TheFirstBytesChooseTheExtensionAndTheSentNamePlaysNoPart) {
  struct Case {
    const char* what;
    std::string header;
    std::string sentName;
    std::string extension;
    std::string mimeType;  // as the vision service receives it
  };
  // Only the PNG and JPEG signatures are recognised. Anything else is stored as `.bin` and still
  // sent to vision as `image/jpeg`, and the sent name never sways the choice.
  const std::vector<Case> cases = {
      {"PNG", std::string("\x89PNG\r\n\x1a\n", 8), "photo.png", ".png", "image/png"},
      {"PNG sent as .jpg", std::string("\x89PNG\r\n\x1a\n", 8), "photo.jpg", ".png", "image/png"},
      {"JPEG/JFIF", "\xFF\xD8\xFF\xE0", "photo.jpg", ".jpg", "image/jpeg"},
      {"JPEG/Exif", "\xFF\xD8\xFF\xE1", "IMG_0001.HEIC", ".jpg", "image/jpeg"},
      {"GIF", "GIF89a", "photo.gif", ".bin", "image/jpeg"},
      {"almost PNG", std::string("\x89PN\0", 4), "photo.png", ".bin", "image/jpeg"},
  };
  StartSession();
  TfrmCUpload& upload = Upload();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string bytes = c.header;
    // Padding to 500 bytes keeps each file above the 100-byte cutoff. A different letter per case
    // makes every file's contents distinct.
    bytes.resize(500, static_cast<char>('a' + i));

    Send(upload, bytes, c.sentName);

    EXPECT_TRUE(upload.sPath.ends_with(c.extension)) << upload.sPath;
    EXPECT_EQ(ReadFile(upload.sPath), bytes);
    // Each case adds one row, so case i is filed under id i + 1.
    const std::string id = std::to_string(i + 1);
    EXPECT_EQ(ReadFile(ImageFolder() / (id + c.extension)), bytes);
    EXPECT_EQ(Drives().back().image_name, fs::path(upload.sPath).filename().string());
    // The photo reaches the vision service as a base64 data URI with the chosen MIME type.
    EXPECT_NE(vision_.requests().back().body.find("data:" + c.mimeType + ";base64,"), std::string::npos);
  }
  EXPECT_EQ(Messages().size(), cases.size());
}

// With fewer than four bytes, even a valid JPEG start falls back to `.bin`.
TEST(UploadExtensionTest, NeedsFourBytes) {
  const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xDB};
  EXPECT_EQ(UploadExtension(jpeg, 4), ".jpg");
  EXPECT_EQ(UploadExtension(jpeg, 3), ".bin");
  EXPECT_EQ(UploadExtension(jpeg, 0), ".bin");
}

TEST_F(CUploadTest, NegativePersonAndUnconfirmedJobAreWrittenAsTheyAre) {
  StartSession();

  // Neither value is checked: -1 and 0 appear as given in the stored name, the message and the
  // row.
  Send(Upload(-1, 0), PngBytes(300));

  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(std::regex_match(stored[0], std::regex("-1_0_" + kGuid + "\\.png"))) << stored[0];
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Job Recorded: 0 RespID: -1 HDD: Seagate Size: 2TB ZA1B2C3D"});
  ASSERT_EQ(Drives().size(), 1u);
  EXPECT_EQ(Drives()[0].respperson_id, -1);
  EXPECT_EQ(Drives()[0].jobno, 0);
}

TEST_F(CUploadTest, TheSamePhotoTwiceGivesTwoStoredFilesTwoRecordsAndTwoCopies) {
  StartSession();
  TfrmCUpload& upload = Upload();

  Send(upload, PngBytes(800));
  Send(upload, PngBytes(800));

  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  // Identical contents still get two GUIDs, so nothing is matched up by content.
  EXPECT_NE(stored[0], stored[1]);
  const std::vector<DriveRow> drives = Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_NE(drives[0].image_name, drives[1].image_name);
  EXPECT_EQ(Filed(), (std::vector<std::string>{"1.png", "2.png"}));
  EXPECT_EQ(Messages(), std::vector<std::string>(2, kSeagateMessage));
}

TEST_F(CUploadTest, ALargeUploadIsStoredWhole) {
  StartSession();
  TfrmCUpload& upload = Upload();
  // The upload is a little over 3 MiB. Bytes from index 8 on follow `i * 7 % 251`, so a lost or
  // repeated chunk would change the contents. The first eight stay as made, which keeps the `.png`
  // extension.
  std::string bytes = PngBytes(3 * 1024 * 1024 + 17);
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);

  Send(upload, bytes);

  EXPECT_EQ(ReadFile(upload.sPath), bytes);
  EXPECT_EQ(ReadFile(ImageFolder() / "1.png"), bytes);
}

TEST_F(CUploadTest, AnUploadThatCannotBeStoredRaisesNamingTheFileAndKeepsTheEarlierPath) {
  // A regular file named `blocked` is placed where a folder must be created, so creating any
  // folder beneath it fails with "Not a directory".
  std::ofstream(temp_.path() / "blocked") << "a file";
  SetImageFolder(temp_.path() / "blocked" / "HDDImage");
  StartSession();
  TfrmCUpload& upload = Upload();
  upload.sPath = "/earlier/upload.png";

  try {
    Send(upload, PngBytes(300));
    ADD_FAILURE() << "storing did not fail";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    // The error names the file being written, which lies in the temporary folder under the person
    // and job prefix.
    EXPECT_NE(message.find((TemporaryFolder() / "12_345_").string()), std::string::npos) << message;
    EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
  }

  // `sPath` changes only after a store succeeds. Vision, recording and messages are never reached.
  EXPECT_EQ(upload.sPath, "/earlier/upload.png");
  EXPECT_TRUE(vision_.requests().empty());
  EXPECT_TRUE(Drives().empty());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CUploadTest, AStreamShorterThanItsSizeRaisesAndLeavesThePartialFile) {
  StartSession();
  TfrmCUpload& upload = Upload();
  upload.sPath = "/earlier/upload.png";
  // 150 bytes are delivered against 4000 claimed, as a broken upload would.
  ShortStreamBuf buffer(PngBytes(150), 4000);
  std::istream stream(&buffer);

  try {
    upload.UnimFileUploadButton1Completed(*upload.UnimFileUploadButton1, stream);
    ADD_FAILURE() << "storing did not fail";
  } catch (const std::runtime_error& error) {
    // The error gives the count received against the count expected.
    EXPECT_NE(std::string(error.what()).find("150 of 4000 bytes"), std::string::npos) << error.what();
  }

  EXPECT_EQ(upload.sPath, "/earlier/upload.png");
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  // The partial file stays on disk holding the 150 bytes received, while `sPath` keeps its earlier
  // value.
  EXPECT_EQ(ReadFile(TemporaryFolder() / stored[0]), PngBytes(150));
  EXPECT_TRUE(vision_.requests().empty());
  EXPECT_TRUE(Drives().empty());
}

TEST_F(CUploadTest, AFailedVisionCallKeepsTheStoredUploadAndRecordsNothing) {
  // The vision service replies 500 to every request.
  vision_.setReply({.status = 500, .headers = {}, .body = "down", .delay = {}});
  StartSession();
  TfrmCUpload& upload = Upload();

  EXPECT_THROW(Send(upload, PngBytes(300)), AppUtils::GrokApiError);

  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  // `sPath` is already set when vision fails, so the stored upload is kept. The fields from a
  // reply stay empty.
  EXPECT_EQ(upload.sPath, (TemporaryFolder() / stored[0]).string());
  EXPECT_TRUE(upload.sSerial.empty() && upload.sMfg.empty() && upload.sSize.empty());
  EXPECT_TRUE(Drives().empty());
  EXPECT_TRUE(Filed().empty());
}

TEST_F(CUploadTest, TheAlertCarriesTheWholeErrorBodyPastANul) {
  // A 12-byte body with a NUL in the middle, so any step that treats it as a C string would cut it
  // short.
  const std::string body("before\0after", 12);
  vision_.setReply({.status = 500, .headers = {}, .body = body, .delay = {}});
  StartSession();
  Upload().Show();
  // Effects of showing the form are cleared first, so the answer below holds only what the upload
  // produced.
  session_->TakeEffects();

  const nlohmann::json answer =
      session_->HandleFileEvent({"frmCUpload", "UnimFileUploadButton1", "upload", {}, {}},
                                {{CachePhoto("a", PngBytes(300)), "image/png"}});

  // Through the page the vision error becomes an alert of status and whole body, not a thrown
  // exception.
  EXPECT_EQ(answer.value("alert", ""), "Grok API error: 500 - " + body);
  EXPECT_TRUE(Drives().empty());
}

TEST_F(CUploadTest, NothingDetectedLeavesTheStoredUploadAsTheOnlyCopy) {
  // A reply saying no drive was found gives a message asking for another scan, with no row and no
  // filed copy.
  Reply(LabelReply("NONE", "Not Applicable", "none"));
  StartSession();

  Send(Upload(), PngBytes(300));

  EXPECT_EQ(Messages(), std::vector<std::string>{"Could not detect Hard Drive. Please scan again."});
  EXPECT_EQ(Stored().size(), 1u);
  EXPECT_TRUE(Drives().empty());
  EXPECT_TRUE(Filed().empty());
}

TEST_F(CUploadTest, AFailedRecordingKeepsTheStoredUploadAndTheFieldsJustRead) {
  StartSession();
  // Dropping the drives table makes recording fail after the vision reply has been read.
  Execute("DROP TABLE databearingdevices");
  TfrmCUpload& upload = Upload();

  EXPECT_THROW(Send(upload, PngBytes(300)), std::exception);

  EXPECT_EQ(Stored().size(), 1u);
  // The fields hold the reply's values, so they are set before recording and kept when it fails.
  EXPECT_EQ(upload.sSerial, "ZA1B2C3D");
  EXPECT_EQ(upload.sMfg, "Seagate");
  EXPECT_EQ(upload.sSize, "2TB");
  EXPECT_TRUE(Filed().empty());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CUploadTest, EveryFileFromThePageIsHandledAndSmallOnesAreIgnored) {
  StartSession();
  TfrmCUpload& upload = Upload();
  upload.Show();
  session_->TakeEffects();
  // The middle file has 99 bytes and is ignored. The other two are handled in order.
  const std::vector<ui::TReceivedFile> files = {{CachePhoto("a", PngBytes(700, 'a')), "image/png"},
                                                {CachePhoto("b", PngBytes(99, 'b')), "image/png"},
                                                {CachePhoto("c", PngBytes(700, 'c')), "image/jpeg"}};

  const nlohmann::json answer =
      session_->HandleFileEvent({"frmCUpload", "UnimFileUploadButton1", "upload", {}, {}}, files);

  EXPECT_FALSE(answer.contains("alert")) << answer.dump();
  // One message per handled file, and none for the small one.
  EXPECT_EQ(answer.at("messages"), nlohmann::json::array({kSeagateMessage, kSeagateMessage}));
  EXPECT_EQ(Stored().size(), 2u);
  EXPECT_EQ(Drives().size(), 2u);
  // The ignored file takes no id, so the third file is filed as `2.png`.
  EXPECT_EQ(ReadFile(ImageFolder() / "1.png"), PngBytes(700, 'a'));
  EXPECT_EQ(ReadFile(ImageFolder() / "2.png"), PngBytes(700, 'c'));
}

}  // namespace
}  // namespace labelkite::test
