// The capture choice: "Camera" and "Upload..." hand the person and the job to their form and show it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/webapp/MainmJobTestSession.h"
#include "webapp/screens/camera.h"
#include "webapp/screens/cupload.h"

namespace {

using labelkite::test::EventAnswer;
using labelkite::test::MainmJobSession;

// One capture choice: the button on the capture page and the form it opens.
struct CameraChoice {
  using Form = TfrmCamera;
  static constexpr const char* kButton = "btnCamera";
  static constexpr const char* kForm = "frmCamera";
};
struct UploadChoice {
  using Form = TfrmCUpload;
  static constexpr const char* kButton = "btnUpload";
  static constexpr const char* kForm = "frmCUpload";
};

template <class Choice>
class MainmCaptureTest : public MainmJobSession {
 protected:
  using ChoiceForm = typename Choice::Form;

  // Taps the choice's button on the capture page; expects its form to be shown and returns it.
  ChoiceForm& Tap() {
    const EventAnswer answer = Fire(Choice::kButton, {{"nbTab", "2"}});
    EXPECT_EQ(answer.alert, "");
    EXPECT_TRUE(answer.messages.empty());
    EXPECT_EQ(answer.shown, Choice::kForm);
    ChoiceForm& form = session_->GetFormInstance<ChoiceForm>();
    EXPECT_EQ(session_->CurrentForm(), &form);
    return form;
  }
};

using Choices = ::testing::Types<CameraChoice, UploadChoice>;
TYPED_TEST_SUITE(MainmCaptureTest, Choices);

TYPED_TEST(MainmCaptureTest, BeforeAnyConfirmedCheckHandsOverJobZeroWithThePerson) {
  this->StartLoggedIn({12});

  const auto& form = this->Tap();

  EXPECT_EQ(form.iRespID, MainmJobSession::kPerson);
  EXPECT_EQ(form.iJobID, 0);
}

TYPED_TEST(MainmCaptureTest, AfterARefusedCheckTheLastConfirmedJobIsHandedOver) {
  this->StartLoggedIn({12});
  ASSERT_TRUE(this->Check("12").messages.empty());
  ASSERT_EQ(this->Check("99").messages, std::vector<std::string>{"Invalid Job Number"});
  ASSERT_EQ(this->Form().lblJobNo2->Caption, "Job No: 12");

  const auto& form = this->Tap();

  EXPECT_EQ(form.iRespID, MainmJobSession::kPerson);
  EXPECT_EQ(form.iJobID, 12);
}

TYPED_TEST(MainmCaptureTest, EachTapSetsBothFieldsAfreshOnTheSessionsOneForm) {
  this->StartLoggedIn({12, -34});
  auto& first = this->Tap();
  ASSERT_EQ(first.iJobID, 0);
  this->CloseForm(TypeParam::kForm);
  // Whatever the form was left holding, the next tap replaces it.
  first.iRespID = 1;
  first.iJobID = 2;
  ASSERT_TRUE(this->Check("12").messages.empty());
  ASSERT_TRUE(this->Check("-34").messages.empty());

  auto& second = this->Tap();

  EXPECT_EQ(&second, &first);
  EXPECT_EQ(second.iRespID, MainmJobSession::kPerson);
  EXPECT_EQ(second.iJobID, -34);
}

}  // namespace
