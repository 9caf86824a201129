// The whole road from a photo file to its three label fields, against the demo's stand-in answers.

#include <gtest/gtest.h>

#include "recognition/AppUtils.h"
#include "tests/recognition/VisionTestSupport.h"
#include "tools/vision-standin/VisionStandin.h"

namespace {

using visionstandin::VisionStandin;

class SampleAnswers : public ::testing::Test {
 protected:
  SampleAnswers() { standin_.setReplyFunction(visionstandin::AnswerFromSamples); }
  VisionStandin standin_;
};

TEST_F(SampleAnswers, SamplePhotoYieldsItsLabelFields) {
  const std::string answer = AppUtils::CallGrokVision(LABELKITE_SAMPLES_DIR "/seagate-2tb-label.png",
                                                      visiontest::ServiceAt(standin_));
  // Each parser picks its own field out of the same answer text.
  EXPECT_EQ(AppUtils::ParseSerialNumber(answer), "ZA1B2C3D");
  EXPECT_EQ(AppUtils::ParseManufacturer(answer), "Seagate");
  EXPECT_EQ(AppUtils::ParseHDDSize(answer), "2TB");
}

// A photo with no sample answer still gets a non-empty answer, but all three parsers find nothing
// and return "UNKNOWN".
TEST_F(SampleAnswers, OtherPhotoYieldsNoLabelLines) {
  const std::string answer = AppUtils::CallGrokVision(visiontest::kTinyPng, visiontest::ServiceAt(standin_));
  EXPECT_FALSE(answer.empty());
  EXPECT_EQ(AppUtils::ParseSerialNumber(answer), "UNKNOWN");
  EXPECT_EQ(AppUtils::ParseManufacturer(answer), "UNKNOWN");
  EXPECT_EQ(AppUtils::ParseHDDSize(answer), "UNKNOWN");
}

// AnswerFromSamples is called directly here, with no server. Both a body without an image part and
// a body that is not JSON get status 400.
TEST(SampleAnswersRequest, WithoutAnImageIsRefused) {
  visionstandin::RecordedRequest request;
  request.body = R"({"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}]})";
  EXPECT_EQ(visionstandin::AnswerFromSamples(request).status, 400);
  request.body = "not json";
  EXPECT_EQ(visionstandin::AnswerFromSamples(request).status, 400);
}

}  // namespace
