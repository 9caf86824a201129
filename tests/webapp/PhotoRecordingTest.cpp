// Recording a photo, driven through the camera page's picture handler: the vision stand-in answers,
// the embedded database records, and the image folder receives the filed copy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/Error.h"
#include "recognition/AppUtils.h"
#include "tests/webapp/PhotoPageTestSession.h"
#include "webapp/screens/camera.h"

namespace labelkite::test {
namespace {

// Shown when all three fields come out empty; nothing is recorded then.
const std::string kNotDetected = "Could not detect Hard Drive. Please scan again.";

class PhotoRecordingTest : public PhotoPageSession {
 protected:
  // The camera form for person 12 and job 517, as the capture page hands it over.
  TfrmCamera& Camera(std::int32_t person = 12, std::int32_t job = 517) {
    TfrmCamera& camera = frmCamera();
    // The handler writes these two ids into the record and the message unchanged.
    camera.iRespID = person;
    camera.iJobID = job;
    return camera;
  }

  // Takes a picture: the runtime has written it into the cache folder under a number and ".png".
  void TakePicture(TfrmCamera& camera, const std::string& path) {
    // Calls the camera's picture handler directly with the cached path; StartSession made the
    // module current.
    camera.UnimFSCamera1CameraOnGetImage(*camera.UnimFSCamera1, path);
  }
};

TEST_F(PhotoRecordingTest, RecordsTheDriveFilesThePhotoUnderItsIdAndSaysWhatWasRecorded) {
  StartSession();
  TfrmCamera& camera = Camera();
  const std::string photo = CachePhoto("123456789.png", PngBytes(5000));

  TakePicture(camera, photo);

  // The reply set in SetUp gives Seagate, 2TB and ZA1B2C3D. The message reads job, person,
  // manufacturer, size and then the serial.
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Job Recorded: 517 RespID: 12 HDD: Seagate Size: 2TB ZA1B2C3D"});
  // The database gets the captured file's own name; the image folder gets the record's id.
  EXPECT_EQ(Drives(), (std::vector<DriveRow>{{"1", "2TB", "Seagate", 12, 517, "ZA1B2C3D", "123456789.png"}}));
  // The filed name is the record id "1" plus the captured file's extension.
  EXPECT_EQ(Filed(), std::vector<std::string>{"1.png"});
  EXPECT_EQ(ReadFile(ImageFolder() / "1.png"), PngBytes(5000));
  EXPECT_EQ(ReadFile(photo), PngBytes(5000));  // the captured file stays where it was
  // The tmp folder under the image folder is made on the way.
  EXPECT_TRUE(fs::is_directory(TemporaryFolder()));
  EXPECT_EQ(camera.sSerial, "ZA1B2C3D");
  EXPECT_EQ(camera.sMfg, "Seagate");
  EXPECT_EQ(camera.sSize, "2TB");

  // The photo went to the configured service with the session's token, as a PNG data URL.
  const auto requests = vision_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The token passed to StartEmbeddedSession is sent as a Bearer header.
  EXPECT_EQ(requests[0].headerValues("Authorization"), std::vector<std::string>{"Bearer test-token"});
  EXPECT_NE(requests[0].body.find("data:image/png;base64,"), std::string::npos);
}

TEST_F(PhotoRecordingTest, RemovedWordsAndMissingLabelsShapeTheFields) {
  struct Case {
    const char* what;
    std::string reply;
    std::string mfg, size, serial;
    bool recorded;
    std::string message;
  };
  // Words are removed case-insensitively anywhere in a value, so "A1NONE2" gives "A12". "Not
  // applicable" is removed first: "NoNot applicablene" becomes "None" and then "". In the other
  // order "None" would remain. In these cases a photo is recorded whenever at least one field
  // stays non-empty.
  const std::vector<Case> cases = {
      {"all three None or Not applicable, any case", LabelReply("nOnE", "NOT APPLICABLE", "Not applicable"),
       "", "", "", false, kNotDetected},
      {"mixed", LabelReply("**None**", "none", "NONE"), "", "", "", false, kNotDetected},
      {"no labels at all: UNKNOWN counts as a value", "I cannot see any label in this photo.", "UNKNOWN",
       "UNKNOWN", "UNKNOWN", true, "Job Recorded: 517 RespID: 12 HDD: UNKNOWN Size: UNKNOWN UNKNOWN"},
      {"the letters n-o-n-e go inside a value too", LabelReply("Western Digital", "1TB", "A1NONE2"),
       "Western Digital", "1TB", "A12", true,
       "Job Recorded: 517 RespID: 12 HDD: Western Digital Size: 1TB A12"},
      {"Not applicable goes before None", LabelReply("Toshiba", "500GB", "NoNot applicablene"), "Toshiba",
       "500GB", "", true, "Job Recorded: 517 RespID: 12 HDD: Toshiba Size: 500GB "},
      {"only the capacity found", LabelReply("None", "4TB", "Not applicable"), "", "4TB", "", true,
       "Job Recorded: 517 RespID: 12 HDD:  Size: 4TB "},
  };
  StartSession();
  TfrmCamera& camera = Camera();
  // Counts the rows expected so far; record ids run 1, 2, … so the latest row's id equals this
  // count.
  std::size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply(c.reply);
    // Every case overwrites the same cached file name "42.png".
    TakePicture(camera, CachePhoto("42.png", PngBytes(300)));

    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(camera.sMfg, c.mfg);
    EXPECT_EQ(camera.sSize, c.size);
    EXPECT_EQ(camera.sSerial, c.serial);
    if (c.recorded) ++records;
    const std::vector<DriveRow> drives = Drives();
    ASSERT_EQ(drives.size(), records);
    if (c.recorded) {
      EXPECT_EQ(drives.back(),
                (DriveRow{std::to_string(records), c.size, c.mfg, 12, 517, c.serial, "42.png"}));
    }
    EXPECT_EQ(Filed().size(), records);
  }
}

TEST_F(PhotoRecordingTest, AnExistingFiledNameIsNeverOverwrittenAndTheDriveIsRecordedAllTheSame) {
  fs::create_directories(ImageFolder());
  // The existing 1.png must keep its content even though the new record gets id 1.
  std::ofstream(ImageFolder() / "1.png") << "an earlier photo";
  StartSession();

  TakePicture(Camera(), CachePhoto("77.png", PngBytes(400)));

  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Job Recorded: 517 RespID: 12 HDD: Seagate Size: 2TB ZA1B2C3D"});
  EXPECT_EQ(Drives().size(), 1u);
  EXPECT_EQ(ReadFile(ImageFolder() / "1.png"), "an earlier photo");
}

TEST_F(PhotoRecordingTest, AnEmptyRecordIdFilesUnderTheExtensionAloneOnce) {
  // A procedure that leaves its output null: the id column is no key and gets no value.
  Execute(
      "CREATE TABLE databearingdevices (databearingdevices_id INTEGER, hddsize TEXT, manufacturer TEXT, "
      "respperson_id INTEGER, jobno INTEGER, serialno TEXT, image_name TEXT, recorded_at TEXT)");
  StartSession();
  TfrmCamera& camera = Camera();

  TakePicture(camera, CachePhoto("1.png", PngBytes(200, 'a')));
  TakePicture(camera, CachePhoto("2.png", PngBytes(200, 'b')));

  EXPECT_EQ(Messages(),
            std::vector<std::string>(2, "Job Recorded: 517 RespID: 12 HDD: Seagate Size: 2TB ZA1B2C3D"));
  EXPECT_EQ(Drives().size(), 2u);
  // Both records file as ".png"; the second finds that name taken and leaves the first photo ('a'
  // bytes) in place.
  EXPECT_EQ(Filed(), std::vector<std::string>{".png"});
  EXPECT_EQ(ReadFile(ImageFolder() / ".png"), PngBytes(200, 'a'));
}

TEST_F(PhotoRecordingTest, ARecordIdThatIsNotANumberNamesNoFile) {
  // A procedure whose output is text: it must never lead a copy out of the image folder.
  Execute(
      "CREATE TABLE databearingdevices (databearingdevices_id TEXT DEFAULT '../escaped', hddsize TEXT, "
      "manufacturer TEXT, respperson_id INTEGER, jobno INTEGER, serialno TEXT, image_name TEXT, "
      "recorded_at TEXT)");
  StartSession();

  TakePicture(Camera(), CachePhoto("5.png", PngBytes(200)));

  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Job Recorded: 517 RespID: 12 HDD: Seagate Size: 2TB ZA1B2C3D"});
  EXPECT_EQ(Drives().size(), 1u);
  EXPECT_FALSE(fs::exists(ImageFolder().parent_path() / "escaped.png"));
  // A non-numeric id files nothing, either outside the image folder or inside it.
  EXPECT_TRUE(Filed().empty());
}

TEST_F(PhotoRecordingTest, BeforeAnyJobIsConfirmedTheJobIsZero) {
  StartSession();

  // A negative person and job 0 are recorded and shown as given.
  TakePicture(Camera(-3, 0), CachePhoto("9.png", PngBytes(200)));

  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Job Recorded: 0 RespID: -3 HDD: Seagate Size: 2TB ZA1B2C3D"});
  ASSERT_EQ(Drives().size(), 1u);
  EXPECT_EQ(Drives()[0].jobno, 0);
  EXPECT_EQ(Drives()[0].respperson_id, -3);
}

TEST_F(PhotoRecordingTest, TheFiledNameTakesThePhotosExtensionInLowerCase) {
  StartSession();
  TfrmCamera& camera = Camera();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"100.PNG", "1.png"}, {"101.JpEg", "2.jpeg"}, {"102", "3"}, {"archive.tar.GZ", "4.gz"}};
  for (const auto& [captured, filed] : cases) {
    SCOPED_TRACE(captured);
    TakePicture(camera, CachePhoto(captured, PngBytes(150)));
    EXPECT_TRUE(fs::exists(ImageFolder() / filed));
    EXPECT_EQ(Drives().back().image_name, captured);
  }
  EXPECT_EQ(Messages().size(), cases.size());
}

TEST_F(PhotoRecordingTest, AFailedVisionCallLeavesTheFieldsEmptyAndRecordsNothing) {
  vision_.setReply({.status = 503, .headers = {}, .body = "overloaded", .delay = {}});
  StartSession();
  TfrmCamera& camera = Camera();
  // Preset values show that a failed call clears the fields.
  camera.sSerial = camera.sMfg = camera.sSize = "from the last photo";

  EXPECT_THROW(
      {
        try {
          TakePicture(camera, CachePhoto("8.png", PngBytes(200)));
        } catch (const AppUtils::GrokApiError& error) {
          // The error text is "Grok API error: " then the status, " - " and the reply body.
          EXPECT_STREQ(error.what(), "Grok API error: 503 - overloaded");
          throw;
        }
      },
      AppUtils::GrokApiError);

  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(camera.sSerial, "");
  EXPECT_EQ(camera.sMfg, "");
  EXPECT_EQ(camera.sSize, "");
  EXPECT_TRUE(Drives().empty());
  EXPECT_TRUE(Filed().empty());
  // The tmp folder is made before the vision call, so it exists even after the failure.
  EXPECT_TRUE(fs::is_directory(TemporaryFolder()));  // made before the vision call
}

TEST_F(PhotoRecordingTest, AFailedRecordingFilesNothingAndKeepsTheFieldsJustRead) {
  StartSession();
  // Dropped after the session has started, so the insert fails while the reply has already been
  // parsed.
  Execute("DROP TABLE databearingdevices");
  TfrmCamera& camera = Camera();

  EXPECT_THROW(TakePicture(camera, CachePhoto("8.png", PngBytes(200))), db::DatabaseError);

  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(camera.sSerial, "ZA1B2C3D");
  EXPECT_EQ(camera.sMfg, "Seagate");
  EXPECT_EQ(camera.sSize, "2TB");
  EXPECT_TRUE(Filed().empty());
}

TEST_F(PhotoRecordingTest, AnImageFolderThatCannotBeMadeIsNotReportedAndTheDriveIsRecorded) {
  // A plain file stands where the image folder's parent should be.
  std::ofstream(temp_.path() / "blocked") << "a file";
  // Creating the image folder fails because a file stands in its path.
  SetImageFolder(temp_.path() / "blocked" / "HDDImage");
  StartSession();

  TakePicture(Camera(), CachePhoto("3.png", PngBytes(200)));

  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Job Recorded: 517 RespID: 12 HDD: Seagate Size: 2TB ZA1B2C3D"});
  EXPECT_EQ(Drives().size(), 1u);
}

TEST_F(PhotoRecordingTest, AnUnreadablePhotoIsAnErrorAndRecordsNothing) {
  StartSession();

  // A missing photo throws before any request is made to the vision service.
  EXPECT_THROW(TakePicture(Camera(), (CacheFolder() / "missing.png").string()), AppUtils::PhotoFileError);

  EXPECT_TRUE(vision_.requests().empty());
  EXPECT_TRUE(Drives().empty());
}

}  // namespace
}  // namespace labelkite::test
