// Which 200 replies are well-formed JSON, and what is read from them: members that are not read may hold
// anything the JSON grammar allows; malformed JSON fails wherever it stands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"

namespace {

using AppUtils::internal::ContentOfReply;

// Serves both as a fragment (an awkward value or a place holding '@') and as a whole reply body
// under test.
struct ReplyCase {
  std::string name;
  std::string body;
};

// Values that the JSON grammar allows and a converting reader refuses or must take care over.
const std::vector<ReplyCase> kAwkwardValues = {
    {"NumberBeyondADouble", "1e400"},
    {"NumberBelowTheSmallestDouble", "-1e-400"},
    {"ThirtyDigitInteger", "123456789012345678901234567890"},
    {"HugeExponent", "2.5E+99999999999999999999"},
    {"LoneHighSurrogate", R"("\ud800")"},
    {"LoneLowSurrogateInText", R"("x\uDC00y")"},
    {"HighSurrogateBeforeAnotherEscape", R"("\ud800\u0041")"},
    {"SurrogatePair", R"("\ud83d\ude00")"},
    {"NestedDeeply", std::string(10000, '[') + "1e400" + std::string(10000, ']')},
};

// Places whose value is never read; @ stands for the value. The answer is "ok" in each.
const std::vector<ReplyCase> kIgnoredPlaces = {
    {"BeforeTheChoices", R"({"usage":{"x":@},"choices":[{"message":{"content":"ok"}}]})"},
    {"AfterTheChoices", R"({"choices":[{"message":{"content":"ok"}}],"usage":[1,@]})"},
    {"InALaterChoice", R"({"choices":[{"message":{"content":"ok"}},{"message":{"content":@}}]})"},
    {"InARepeatedName", R"({"choices":[{"message":{"content":"ok","content":@}}]})"},
    {"BesideTheContent", R"({"choices":[{"index":@,"message":{"refusal":@,"content":"ok"}}]})"},
    {"InARepeatedChoices", R"({"choices":[{"message":{"content":"ok"}}],"choices":@})"},
};

// Replaces every '@', resuming the search after the inserted text so an '@' inside value is never
// replaced again; "BesideTheContent" has two '@' and both receive the value.
std::string Substitute(std::string place, const std::string& value) {
  for (std::size_t at = place.find('@'); at != std::string::npos; at = place.find('@', at + value.size())) {
    place.replace(at, 1, value);
  }
  return place;
}

// The cross product of 6 places and 9 values, 54 cases named value_place, such as
// "SurrogatePair_InALaterChoice".
std::vector<ReplyCase> EachValueInEachPlace() {
  std::vector<ReplyCase> cases;
  for (const ReplyCase& place : kIgnoredPlaces) {
    for (const ReplyCase& value : kAwkwardValues) {
      cases.push_back({value.name + "_" + place.name, Substitute(place.body, value.body)});
    }
  }
  return cases;
}

class ReplyWithIgnoredMember : public ::testing::TestWithParam<ReplyCase> {};

// The reader must pass over each unread value without converting it, so a number beyond a double
// or a lone surrogate there cannot fail the reply; the repeated-name places show the first
// occurrence is the one read.
TEST_P(ReplyWithIgnoredMember, IsRead) { EXPECT_EQ(ContentOfReply(GetParam().body), "ok"); }

INSTANTIATE_TEST_SUITE_P(Values, ReplyWithIgnoredMember, ::testing::ValuesIn(EachValueInEachPlace()),
                         [](const auto& info) { return info.param.name; });

TEST(ReplyWithIgnoredMember, NameWithALoneSurrogateIsJustAnotherName) {
  EXPECT_EQ(ContentOfReply(R"({"\ud800":1,"ch\u006Fices":[{"message":{"\udc00":"x","content":"ok"}}]})"),
            "ok");
}

// Malformed JSON in a member that is never read; each would fail anywhere else as well.
const std::vector<ReplyCase> kMalformedValues = {
    {"ExponentWithoutDigits", "1e"},
    {"FractionWithoutDigits", "1."},
    {"LeadingZero", "01"},
    {"LeadingPlus", "+1"},
    {"LeadingPoint", ".5"},
    {"MinusAlone", "-"},
    {"NotANumber", "NaN"},
    {"Infinity", "Infinity"},
    {"ShortUnicodeEscape", R"("\u12")"},
    {"UnknownEscape", R"("\x41")"},
    {"RawTabInAString", "\"a\tb\""},
    {"RawNulInAString", std::string("\"a\0b\"", 5)},
    {"MalformedUtf8InAString", "\"\xC3\x28\""},
    {"UnclosedString", R"("open)"},
    {"SingleQuotes", "'x'"},
    {"TrailingComma", "[1,]"},
    {"MissingColon", R"({"a" 1})"},
    {"UnquotedName", "{a:1}"},
    {"NameNotAString", "{1:1}"},
    {"TruncatedLiteral", "tru"},
    {"LiteralInCapitals", "True"},
    {"Comment", "/* none */ 1"},
    {"MissingComma", "[1 2]"},
    {"MismatchedBracket", "[1}"},
    {"UnclosedNesting", std::string(10000, '[')},
};

// 6 places by 25 malformed values, 150 cases; the 10,000 open brackets also leave the outer object
// unclosed.
std::vector<ReplyCase> EachMalformedValueInEachPlace() {
  std::vector<ReplyCase> cases;
  for (const ReplyCase& place : kIgnoredPlaces) {
    for (const ReplyCase& value : kMalformedValues) {
      cases.push_back({value.name + "_" + place.name, Substitute(place.body, value.body)});
    }
  }
  return cases;
}

class MalformedReply : public ::testing::TestWithParam<ReplyCase> {};

// Any exception other than VisionReplyError escapes and fails the test; the body is cut to 200
// bytes in the failure text because some bodies are over 20,000 bytes long.
TEST_P(MalformedReply, FailsAsNotValidJson) {
  try {
    ContentOfReply(GetParam().body);
    ADD_FAILURE() << "read as JSON: " << GetParam().body.substr(0, 200);
  } catch (const AppUtils::VisionReplyError& error) {
    EXPECT_NE(std::string(error.what()).find("is not valid JSON"), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Values, MalformedReply, ::testing::ValuesIn(EachMalformedValueInEachPlace()),
                         [](const auto& info) { return info.param.name; });

// Bytes are counted from 0: the '0' after "usage": sits at byte 50 and ends the number, so the '1'
// at byte 51 is where ',' or '}' was expected.
TEST(MalformedReply, SaysWhereItGoesWrong) {
  try {
    ContentOfReply(R"({"choices":[{"message":{"content":"ok"}}],"usage":01})");
    ADD_FAILURE() << "read as JSON";
  } catch (const AppUtils::VisionReplyError& error) {
    EXPECT_STREQ(error.what(),
                 "The vision service's reply is not valid JSON: ',' or '}' expected at byte 51");
  }
}

// The answer itself is returned as UTF-8 text, which cannot hold a lone surrogate.
TEST(ReplyContent, WithALoneSurrogateIsNoText) {
  // Unlike an ignored member, the content is converted to UTF-8: a high surrogate alone, a low one
  // alone, and a high one followed by a non-surrogate escape all fail.
  for (const std::string content : {R"("\ud800")", R"("label \uDC00")", R"("\ud83d\u0041")"}) {
    try {
      ContentOfReply(R"({"choices":[{"message":{"content":)" + content + "}}]}");
      ADD_FAILURE() << content << " was read";
    } catch (const AppUtils::VisionReplyError& error) {
      EXPECT_NE(std::string(error.what()).find("unpaired surrogate"), std::string::npos) << error.what();
    }
  }
}

TEST(ReplyContent, EscapesAreDecoded) {
  EXPECT_EQ(ContentOfReply(R"({"choices":[{"message":{"content":"\ud83d\ude00 \u00e9\/\"\\\b\f\n\r\t"}}]})"),
            "\xF0\x9F\x98\x80 \xC3\xA9/\"\\\b\f\n\r\t");
}

// A value on the read path keeps its kind, however it is written, so that the failure names it.
TEST(ReplyContent, AValueOfTheWrongKindIsNamedAsSuch) {
  // Returns "(read)" when nothing is thrown, so a missing failure shows up as a message mismatch
  // rather than passing.
  const auto messageFor = [](const std::string& body) {
    try {
      ContentOfReply(body);
    } catch (const AppUtils::VisionReplyError& error) {
      return std::string(error.what());
    }
    return std::string("(read)");
  };
  EXPECT_EQ(messageFor(R"({"choices":1e400})"),
            "The vision service's reply member \"choices\" is not an array");
  EXPECT_EQ(messageFor(R"({"choices":"\ud800"})"),
            "The vision service's reply member \"choices\" is not an array");
  EXPECT_EQ(messageFor(R"({"choices":[-1e-400]})"), "The vision service's first choice is not an object");
  EXPECT_EQ(messageFor(R"({"choices":[{"message":[{"content":"x"}]}]})"),
            "The vision service's first choice has a \"message\" that is not an object");
  EXPECT_EQ(messageFor(R"({"choices":[{"message":{"content":123456789012345678901234567890}}]})"),
            "The vision service's answer \"content\" is neither text nor null");
  EXPECT_EQ(messageFor(R"({"choices":[{"message":{"content":{"text":"x"}}}]})"),
            "The vision service's answer \"content\" is neither text nor null");
  EXPECT_EQ(messageFor(R"({"choices":[{"message":{"content":false}}]})"),
            "The vision service's answer \"content\" is neither text nor null");
  // The top level must be an object; an array fails before any member is looked for.
  EXPECT_EQ(messageFor("[1e400]"), "The vision service's reply is not a JSON object");
}

// The three UTF-8 byte-order-mark bytes before the value are skipped rather than rejected as a
// stray character.
TEST(ReplyContent, AByteOrderMarkBeforeTheValueIsPassedOver) {
  EXPECT_EQ(ContentOfReply("\xEF\xBB\xBF"
                           R"({"choices":[{"message":{"content":"ok"}}]})"),
            "ok");
}

}  // namespace
