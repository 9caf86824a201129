// The job number check on a real embedded database file, whose jobs table decides which numbers exist.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Error.h"
#include "tests/webapp/MainmJobTestSession.h"

namespace {

namespace fs = std::filesystem;
using labelkite::test::EventAnswer;
using labelkite::test::MainmJobSession;

const std::vector<std::string> kBlank = {"Error: Job Number is blank"};
const std::vector<std::string> kInvalid = {"Invalid Job Number"};

class MainmJobCheckTest : public MainmJobSession {
 protected:
  // The check changed nothing the user or the capture choice can see.
  void ExpectJobUnchanged(std::int32_t job, const std::string& caption) {
    EXPECT_EQ(Form().nbTab->ActivePageIndex(), 1);
    EXPECT_EQ(Form().iJobID, job);
    EXPECT_EQ(Form().lblJobNo2->Caption, caption);
  }

  void ExpectConfirmed(std::int32_t job) {
    EXPECT_EQ(Form().nbTab->ActivePageIndex(), 2);
    EXPECT_EQ(Form().iJobID, job);
    EXPECT_EQ(Form().lblJobNo2->Caption, "Job No: " + std::to_string(job));
  }
};

TEST_F(MainmJobCheckTest, ZeroOrNoValueIsBlankAndAsksTheDatabaseNothing) {
  StartLoggedIn({0});

  // The field as the page first shows it: 0, never touched.
  EXPECT_EQ(Fire("btnValidate", {{"nbTab", "1"}}).messages, kBlank);

  struct Case {
    const char* what;
    std::string typed;
  };
  const std::vector<Case> cases = {
      {"cleared", ""}, {"blanks only", "  "}, {"not a number", "abc"}, {"00", "00"},
      {"0.0", "0.0"},  {"minus zero", "-0"},  {"zero in E", "0e5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EventAnswer answer = Check(c.typed);
    EXPECT_EQ(answer.messages, kBlank);
    EXPECT_EQ(answer.alert, "");
    ExpectJobUnchanged(0, "Job Number:");
  }
  // Never run: the job number was never set and the status is still the design value.
  EXPECT_TRUE(JobNoParam().IsNull());
  EXPECT_EQ(RetStatus().AsString(), "TRUE");
}

TEST_F(MainmJobCheckTest, TheNumberIsTruncatedTowardZeroAndAConfirmedOneOpensCapture) {
  // Only whole numbers exist, so a confirmation shows which number was sent.
  StartLoggedIn({0, 12, -12, 4711, 2147483647, -2147483648LL});

  struct Case {
    std::string typed;
    std::int32_t sent;
    std::string caption;
  };
  const std::vector<Case> cases = {
      {"4711", 4711, "Job No: 4711"},
      {"0.5", 0, "Job No: 0"},
      {"12.9", 12, "Job No: 12"},
      {"-12.9", -12, "Job No: -12"},
      {"2147483647", 2147483647, "Job No: 2147483647"},
      {"2147483647.75", 2147483647, "Job No: 2147483647"},
      {"-2147483648", -2147483647 - 1, "Job No: -2147483648"},
      {"-2147483648.75", -2147483647 - 1, "Job No: -2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const EventAnswer answer = Check(c.typed);
    EXPECT_TRUE(answer.messages.empty());
    EXPECT_EQ(answer.alert, "");
    EXPECT_EQ(JobNoParam().AsFloat(), static_cast<double>(c.sent));
    EXPECT_EQ(RetStatus().AsString(), "TRUE");
    EXPECT_EQ(Form().nbTab->ActivePageIndex(), 2);
    EXPECT_EQ(Form().lblJobNo2->Caption, c.caption);
    EXPECT_EQ(Form().iJobID, c.sent);
  }
}

TEST_F(MainmJobCheckTest, ANumberOutsideTheIntegerRangeRaisesBeforeTheDatabaseIsAsked) {
  StartLoggedIn({12});

  struct Case {
    std::string typed;
    std::string named;  // how the error names the value
  };
  const std::vector<Case> cases = {
      {"2147483648", "2147483648"},
      {"2147483648.5", "2147483648.5"},
      {"-2147483649", "-2147483649"},
      {"1e300", "1E300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const EventAnswer answer = Check(c.typed);
    EXPECT_TRUE(answer.messages.empty());
    EXPECT_NE(answer.alert.find("Job number " + c.named + " "), std::string::npos) << answer.alert;
    EXPECT_NE(answer.alert.find("32-bit"), std::string::npos) << answer.alert;
    ExpectJobUnchanged(0, "Job Number:");
    // Had the procedure run, it would have been sent a job number and answered "FALSE" for it.
    EXPECT_TRUE(JobNoParam().IsNull());
    EXPECT_EQ(RetStatus().AsString(), "TRUE");
  }
}

TEST_F(MainmJobCheckTest, ANonFiniteValueIsARangeError) {
  // The page cannot send one (it sends no value instead), but the edit can hold one.
  StartLoggedIn({12});
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    Form().UnimJobNo->SetValue(value);
    EXPECT_THROW(Form().btnValidateClick(*Form().btnValidate), std::range_error);
    EXPECT_TRUE(JobNoParam().IsNull());
    EXPECT_EQ(Form().iJobID, 0);
  }
}

TEST(JobNumberOf, TruncatesTowardZeroWithinTheSignedIntegerRange) {
  struct Case {
    double value;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {0.5, 0},
      {-0.5, 0},
      {12.9, 12},
      {-12.9, -12},
      {1.0, 1},
      {2147483647.999, 2147483647},
      {-2147483648.999, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(JobNumberOf(c.value), c.expected);
  }
}

TEST(JobNumberOf, NamesTheValueItCannotTake) {
  struct Case {
    double value;
    std::string named;
  };
  const std::vector<Case> cases = {
      {2147483648.0, "2147483648"},
      {-2147483649.0, "-2147483649"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    try {
      JobNumberOf(c.value);
      ADD_FAILURE() << "no range error";
    } catch (const std::range_error& error) {
      EXPECT_EQ(
          std::string(error.what()),
          "Job number " + c.named + " is outside the range of a 32-bit integer (-2147483648 to 2147483647)");
    }
  }
}

TEST(JobStatusRefuses, OnlyExactlyFalseRefuses) {
  struct Case {
    std::string status;
    bool refuses;
  };
  // An empty text is also how a null status reads.
  const std::vector<Case> cases = {
      {"FALSE", true}, {"TRUE", false}, {"False", false},  {"false", false},
      {"", false},     {"FALS", false}, {"FALSE ", false}, {" FALSE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.status + "\"");
    EXPECT_EQ(JobStatusRefuses(c.status), c.refuses);
  }
}

TEST_F(MainmJobCheckTest, ARefusedNumberKeepsTheLastConfirmedJobAndItsStatusGoesIntoTheNextCheck) {
  StartLoggedIn({12, 34});
  ASSERT_TRUE(Check("12").messages.empty());
  ExpectConfirmed(12);

  EXPECT_EQ(Check("99").messages, kInvalid);
  ExpectJobUnchanged(12, "Job No: 12");
  EXPECT_EQ(Form().UnimJobNo->Text(), "99");
  EXPECT_EQ(RetStatus().AsString(), "FALSE");

  // Neither a blank entry nor a range error resets the status; the next run starts from it.
  EXPECT_EQ(Check("0").messages, kBlank);
  EXPECT_NE(Check("3e10").alert, "");
  EXPECT_EQ(RetStatus().AsString(), "FALSE");
  ExpectJobUnchanged(12, "Job No: 12");

  EXPECT_TRUE(Check("34").messages.empty());
  ExpectConfirmed(34);
  EXPECT_EQ(RetStatus().AsString(), "TRUE");
}

TEST_F(MainmJobCheckTest, ADatabaseErrorLeavesTheFormAsItWasAndReachesTheUser) {
  StartLoggedIn({12, 34});
  ASSERT_TRUE(Check("12").messages.empty());
  labelkite::test::ExecuteOn(DatabaseFile(), "DROP TABLE jobs");

  const EventAnswer answer = Check("34");

  EXPECT_TRUE(answer.messages.empty());
  EXPECT_NE(answer.alert.find("jobs"), std::string::npos) << answer.alert;
  ExpectJobUnchanged(12, "Job No: 12");
}

TEST_F(MainmJobCheckTest, ALostConnectionPropagatesFromTheHandler) {
  StartLoggedIn({12, 34});
  ASSERT_TRUE(Check("12").messages.empty());
  // The connection drops, and the database cannot be reopened: a plain file stands where its folder was.
  static_cast<TUniMainModule&>(session_->MainModule()).uniconn.Close();
  fs::rename(DataFolder(), temp_.path() / "moved");
  std::ofstream(DataFolder()) << "not a folder";
  Form().nbTab->SetActivePageIndex(1);
  Form().UnimJobNo->SetValue(34);

  EXPECT_THROW(Form().btnValidateClick(*Form().btnValidate), db::DatabaseError);

  ExpectJobUnchanged(12, "Job No: 12");
  EXPECT_EQ(RetStatus().AsString(), "TRUE");
}

}  // namespace
