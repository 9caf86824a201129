#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/CodePage.h"
#include "platform/db/Error.h"

namespace {

struct Conversion {
  std::string name;      // the test's name
  std::string codePage;  // the code page's name
  std::string utf8;      // our text
  std::string sent;      // the bytes in the code page
  std::string back;      // those bytes read back as UTF-8
};

void PrintTo(const Conversion& c, std::ostream* out) { *out << c.name; }

class CodePageConversionTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(CodePageConversionTest, ConvertsToTheCodePageAndBack) {
  const Conversion& c = GetParam();
  const db::CodePage codePage(c.codePage);
  EXPECT_EQ(codePage.FromUtf8(c.utf8), c.sent);
  EXPECT_EQ(codePage.ToUtf8(c.sent), c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CodePageConversionTest,
    ::testing::Values(
        Conversion{"Empty", "windows-1252", "", "", ""},
        Conversion{"Ascii", "windows-1252", "ZA1B2C3D 2TB", "ZA1B2C3D 2TB", "ZA1B2C3D 2TB"},
        Conversion{"Latin1Letters", "windows-1252", "j\xC3\xB6rg M\xC3\xBCller \xC3\x85",
                   "j\xF6rg M\xFCller \xC5", "j\xC3\xB6rg M\xC3\xBCller \xC3\x85"},
        Conversion{"EuroSign", "windows-1252", "5 \xE2\x82\xAC", "5 \x80", "5 \xE2\x82\xAC"},
        // A character the code page lacks becomes "?", one for each, and what follows stays.
        Conversion{"Cjk", "windows-1252", "j\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC", "j\xF6rg ??",
                   "j\xC3\xB6rg ??"},
        Conversion{"Emoji", "windows-1252", "ok \xF0\x9F\x98\x80!", "ok ?!", "ok ?!"},
        // Invalid UTF-8: a stray continuation byte, a lead byte cut short by an ASCII letter, an overlong
        // form, an encoded surrogate and a sequence cut off at the end; no valid byte is swallowed.
        Conversion{"InvalidUtf8", "windows-1252",
                   "a\x80"
                   "b\xE6\x97"
                   "c\xC0\xAF"
                   "d\xED\xA0\x80"
                   "e\xF0\x9F\x98",
                   "a?b?c??d???e?", "a?b?c??d???e?"},
        // C1 control characters have no place in windows-1252 (its five undefined bytes would be where
        // Windows puts them, and iconv refuses those), so they go as "?".
        Conversion{"C1Controls", "windows-1252",
                   "a\xC2\x81"
                   "b\xC2\x9D",
                   "a?b?", "a?b?"},
        Conversion{"C1ControlsInLatin1", "ISO-8859-1", "\xC2\x81", "\x81", "\xC2\x81"},
        Conversion{"Cp1250", "cp1250",
                   "\xC5\x81\xC3\xB3"
                   "d\xC5\xBA \xE2\x82\xAC",
                   "\xA3\xF3"
                   "d\x9F \x80",
                   "\xC5\x81\xC3\xB3"
                   "d\xC5\xBA \xE2\x82\xAC"},
        Conversion{"Windows932", "windows-932", "\xE6\x97\xA5\xE6\x9C\xAC x", "\x93\xFA\x96{ x",
                   "\xE6\x97\xA5\xE6\x9C\xAC x"},
        Conversion{"Utf8CodePage", "UTF-8", "\xE6\x97\xA5 \xF0\x9F\x98\x80 \xFF",
                   "\xE6\x97\xA5 \xF0\x9F\x98\x80 ?", "\xE6\x97\xA5 \xF0\x9F\x98\x80 ?"}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return info.param.name; });

// Bytes that the code page does not define come back as U+FFFD, never as something else.
TEST(CodePageTest, UndefinedBytesReadBackAsTheReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(db::CodePage("windows-1252").ToUtf8("\x81\x8D\x8F\x90\x9D!"),
            replacement + replacement + replacement + replacement + replacement + "!");
  EXPECT_EQ(db::CodePage("windows-1253")
                .ToUtf8("a\xAA"
                        "b"),
            "a" + replacement + "b");
  // A lead byte of windows-932 without its second byte, at the end and before an undefined pair.
  EXPECT_EQ(db::CodePage("windows-932").ToUtf8("x\x93"), "x" + replacement);
  EXPECT_EQ(db::CodePage("windows-932").ToUtf8("\x85\x40z"), replacement + "@z");
}

TEST(CodePageTest, NamesAreMatchedWithoutRegardToCaseAndUnknownOnesAreRefused) {
  EXPECT_EQ(db::CodePage("WINDOWS-1252").FromUtf8("\xC3\xB6"), "\xF6");
  EXPECT_EQ(db::CodePage("cp1252").Name(), "cp1252");
  // The names a driver's iconv is told.
  EXPECT_EQ(db::CodePage("windows-1252").CharsetName(), "CP1252");
  EXPECT_EQ(db::CodePage("Shift_JIS").CharsetName(), "CP932");
  EXPECT_EQ(db::CodePage("latin2").CharsetName(), "ISO-8859-2");
  EXPECT_EQ(db::CodePage("utf-8").CharsetName(), "UTF-8");
  try {
    db::CodePage("klingon");
    FAIL() << "accepted an unknown code page";
  } catch (const db::DatabaseError& error) {
    EXPECT_STREQ(error.what(), "Unknown code page 'klingon'");
  }
}

}  // namespace
