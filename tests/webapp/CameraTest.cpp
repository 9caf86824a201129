// The camera page's form data, title buttons and camera errors.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/webapp/PhotoPageTestSession.h"
#include "webapp/screens/camera.h"

namespace labelkite::test {
namespace {

class CameraTest : public PhotoPageSession {
 protected:
  // Every test starts with a live session whose main form is shown.
  void SetUp() override {
    PhotoPageSession::SetUp();
    StartSession();
  }

  // Gathers the properties the control reports to the page, so tests can see what the page would
  // receive.
  static nlohmann::json Describe(const ui::TUnimControl& control) {
    nlohmann::json properties = nlohmann::json::object();
    control.DescribeTo(properties);
    return properties;
  }
};

TEST_F(CameraTest, OneFormPerSessionWithTheCameraFillingThePage) {
  TfrmCamera& camera = frmCamera();
  EXPECT_EQ(&frmCamera(), &camera);

  EXPECT_EQ(camera.Name(), "frmCamera");
  EXPECT_EQ(camera.Caption, "Camera");
  EXPECT_TRUE(camera.ShowTitle);
  EXPECT_TRUE(camera.BorderIcons.contains(ui::TBorderIcon::biSystemMenu));
  EXPECT_EQ(camera.iRespID, 0);
  EXPECT_EQ(camera.iJobID, 0);
  EXPECT_TRUE(camera.sSerial.empty() && camera.sMfg.empty() && camera.sSize.empty());

  struct Button {
    int id;
    std::string caption, ui;
    bool separator;
  };
  const std::vector<Button> expected = {
      {0, "", "back", true}, {2, "F", "", false}, {3, "B", "", false}, {4, "S", "", false}};
  ASSERT_EQ(camera.TitleButtons.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(camera.TitleButtons[i].ButtonId, expected[i].id);
    EXPECT_EQ(camera.TitleButtons[i].Caption, expected[i].caption);
    EXPECT_EQ(camera.TitleButtons[i].UI, expected[i].ui);
    EXPECT_EQ(camera.TitleButtons[i].Separator, expected[i].separator);
  }

  ASSERT_NE(camera.UnimFSCamera1, nullptr);
  EXPECT_EQ(camera.FindControl("UnimFSCamera1"), camera.UnimFSCamera1);
  const ui::TUnimFSCamera& view = *camera.UnimFSCamera1;
  // The camera fills the form's client area, with 320 by 480 as its design size.
  EXPECT_EQ(view.Align, ui::TAlign::alClient);
  EXPECT_EQ(view.Width, 320);
  EXPECT_EQ(view.Height, 480);
  EXPECT_EQ(view.CameraDefault, ui::TCameraKind::Back);
  EXPECT_TRUE(view.CameraGetImageOnClick);
  EXPECT_EQ(view.ClientEvents,
            (std::vector<std::pair<std::string, std::string>>{
                {"resize",
                 "function resize(sender, info, eOpts) {   if(typeof resizeCanvas == 'function') {      "
                 "resizeCanvas();   }    ajaxRequest(sender, \"fs_camera_resize\", []); } "}}));
  // The back camera is described to the page as `environment`.
  EXPECT_EQ(Describe(view).at("camera"), "environment");
}

TEST_F(CameraTest, TitleButtonsTwoThreeAndFourWorkTheCameraAndOthersDoNothing) {
  TfrmCamera& camera = frmCamera();
  ui::TUnimFSCamera& view = *camera.UnimFSCamera1;
  const auto tap = [&](int id) {
    ui::TUnimTitleButton button;
    button.ButtonId = id;
    camera.UnimFormTitleButtonClick(button);
  };

  const nlohmann::json untouched = Describe(view);
  // Ids outside 2 to 4, including 0 and -1, leave every described property unchanged.
  for (const int id : {0, 1, 5, -1}) {
    SCOPED_TRACE(id);
    tap(id);
    EXPECT_EQ(Describe(view), untouched);
  }

  tap(2);
  // Button 2 switches to the front camera, described as `user`, and starts it once.
  EXPECT_EQ(Describe(view).at("camera"), "user");
  EXPECT_EQ(Describe(view).at("cameraStarts"), 1);
  tap(3);
  // Button 3 switches back to `environment` and starts the camera a second time.
  EXPECT_EQ(Describe(view).at("camera"), "environment");
  EXPECT_EQ(Describe(view).at("cameraStarts"), 2);
  tap(4);
  // Button 4 asks for one more picture, counted against the starting value rather than assumed to
  // be zero.
  EXPECT_EQ(Describe(view).at("pictureRequests"), untouched.at("pictureRequests").get<int>() + 1);

  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(vision_.requests().empty());
}

TEST_F(CameraTest, TheTitleBarButtonsReachTheHandlerThroughThePage) {
  TfrmCamera& camera = frmCamera();
  camera.Show();
  session_->TakeEffects();

  // The page names a title button by its index: "F" is the second.
  const nlohmann::json answer = session_->HandleEvent({"frmCamera", "frmCamera", "titlebutton", {"1"}, {}});

  EXPECT_FALSE(answer.contains("alert")) << answer.dump();
  EXPECT_EQ(Describe(*camera.UnimFSCamera1).at("camera"), "user");
}

TEST_F(CameraTest, ACameraErrorShowsItsNameASpaceAndItsMessage) {
  TfrmCamera& camera = frmCamera();

  camera.UnimFSCamera1CameraError(*camera.UnimFSCamera1, "NotAllowedError", "Permission denied");
  // Empty name and message still give a single space, because the two parts are joined by one
  // space whatever they hold.
  camera.UnimFSCamera1CameraError(*camera.UnimFSCamera1, "", "");

  EXPECT_EQ(Messages(), (std::vector<std::string>{"NotAllowedError Permission denied", " "}));
  EXPECT_TRUE(Drives().empty());
}

TEST_F(CameraTest, ACameraErrorFromThePageReachesTheUser) {
  TfrmCamera& camera = frmCamera();
  camera.Show();
  session_->TakeEffects();

  const nlohmann::json answer = session_->HandleEvent(
      {"frmCamera", "UnimFSCamera1", "cameraerror", {"NotFoundError", "Requested device not found"}, {}});

  // Through the page, the error becomes one entry in the answer's messages.
  EXPECT_EQ(answer.at("messages"), nlohmann::json::array({"NotFoundError Requested device not found"}));
}

TEST_F(CameraTest, APictureFromThePageIsRecordedUnderTheNameTheCameraGaveIt) {
  TfrmCamera& camera = frmCamera();
  camera.iRespID = 12;
  camera.iJobID = 517;
  camera.Show();
  session_->TakeEffects();
  // The camera's picture arrives as a file in the cache folder.
  const std::string arrived = CachePhoto("arrived.part", PngBytes(600));

  const nlohmann::json answer =
      session_->HandleFileEvent({"frmCamera", "UnimFSCamera1", "getimage", {}, {}}, {{arrived, "image/png"}});

  EXPECT_FALSE(answer.contains("alert")) << answer.dump();
  EXPECT_EQ(answer.at("messages"),
            nlohmann::json::array({"Job Recorded: 517 RespID: 12 HDD: Seagate Size: 2TB ZA1B2C3D"}));
  const std::vector<DriveRow> drives = Drives();
  ASSERT_EQ(drives.size(), 1u);
  // The recorded name is one to nine digits plus `.png`, and that file stays in the cache folder.
  EXPECT_TRUE(std::regex_match(drives[0].image_name, std::regex("[0-9]{1,9}\\.png"))) << drives[0].image_name;
  EXPECT_EQ(ReadFile(CacheFolder() / drives[0].image_name), PngBytes(600));
  // The filed copy still follows the row id, so the first row gives `1.png`.
  EXPECT_EQ(ReadFile(ImageFolder() / "1.png"), PngBytes(600));
}

TEST_F(CameraTest, AFailedVisionCallReachesTheUserAsTheAlert) {
  vision_.setReply({.status = 500, .headers = {}, .body = "down", .delay = {}});
  frmCamera().Show();
  session_->TakeEffects();

  const nlohmann::json answer =
      session_->HandleFileEvent({"frmCamera", "UnimFSCamera1", "getimage", {}, {}},
                                {{CachePhoto("p.part", PngBytes(600)), "image/png"}});

  // The alert is "Grok API error:", then the status, " - " and the reply body.
  EXPECT_EQ(answer.value("alert", ""), "Grok API error: 500 - down");
  EXPECT_TRUE(Drives().empty());
}

TEST_F(CameraTest, TheAlertCarriesTheWholeErrorBodyPastANul) {
  const std::string body("before\0after", 12);
  vision_.setReply({.status = 500, .headers = {}, .body = body, .delay = {}});
  frmCamera().Show();
  session_->TakeEffects();

  const nlohmann::json answer =
      session_->HandleFileEvent({"frmCamera", "UnimFSCamera1", "getimage", {}, {}},
                                {{CachePhoto("p.part", PngBytes(600)), "image/png"}});

  // The body goes into the alert whole, including the part after the NUL.
  EXPECT_EQ(answer.value("alert", ""), "Grok API error: 500 - " + body);
}

}  // namespace
}  // namespace labelkite::test
