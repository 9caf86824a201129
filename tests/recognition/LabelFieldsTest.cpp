// Reading serial number, manufacturer and capacity out of a model answer.

#include <gtest/gtest.h>

#include <string>

#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"

namespace {

// One table row: the name becomes the test's suffix, reply is the model's answer, and the other
// three fields are the values the three parsers must return (kUnknown when no line holds that
// label).
struct FieldsCase {
  std::string name;
  std::string reply;
  std::string serial;
  std::string manufacturer;
  std::string size;
};

class LabelFields : public ::testing::TestWithParam<FieldsCase> {};

// All three parsers read the same reply. Per the rows, a label matches only when whole, in any
// ASCII case and anywhere in its line. Its value is the rest of that line with every asterisk
// removed and both ends trimmed. The first line holding the label decides, even when its value is
// empty.
TEST_P(LabelFields, AreReadFromTheFirstLineHoldingTheirLabel) {
  const FieldsCase& row = GetParam();
  EXPECT_EQ(AppUtils::ParseSerialNumber(row.reply), row.serial);
  EXPECT_EQ(AppUtils::ParseManufacturer(row.reply), row.manufacturer);
  EXPECT_EQ(AppUtils::ParseHDDSize(row.reply), row.size);
}

// What each parser returns when no line holds its label, as opposed to "" for a label line whose
// value is empty.
const std::string kUnknown = "UNKNOWN";

// A literal that may hold NUL characters.
template <std::size_t N>
std::string Raw(const char (&text)[N]) {
  // N counts the literal's terminating NUL, so only that one is dropped and any NUL inside stays:
  // Raw("AB\0CD") has N = 6 and yields 5 characters.
  return std::string(text, N - 1);
}

// The same answer with only the line break varied, so the CrLf, Lf and Cr rows differ in nothing
// else; the barcode line holds the serial but no label and must not be taken.
std::string Answer(const std::string& lineEnd) {
  return "BARCODES FOUND:" + lineEnd + "- WD-WCC4N1234567" + lineEnd + lineEnd +
         "MANUFACTURER: Western Digital" + lineEnd + "HDD SIZE: 1TB" + lineEnd +
         "SERIAL NUMBER: WD-WCC4N1234567" + lineEnd;
}

// Row names become test names, so each must be unique and a valid identifier. In
// "LoneCrEndsALine", "\r" alone ends a line, so "Seagate" does not run on into the size. In
// "OnlyCode32AndBelowIsTrimmed", "\x01" goes but the two-byte no-break space stays.
INSTANTIATE_TEST_SUITE_P(
    Replies, LabelFields,
    ::testing::Values(
        FieldsCase{"Empty", "", kUnknown, kUnknown, kUnknown},
        FieldsCase{"NoLabels", "I cannot read this label.\nSorry.", kUnknown, kUnknown, kUnknown},
        FieldsCase{"CrLf", Answer("\r\n"), "WD-WCC4N1234567", "Western Digital", "1TB"},
        FieldsCase{"Lf", Answer("\n"), "WD-WCC4N1234567", "Western Digital", "1TB"},
        FieldsCase{"Cr", Answer("\r"), "WD-WCC4N1234567", "Western Digital", "1TB"},
        FieldsCase{"LfCrIsTwoBreaks", "MANUFACTURER: Seagate\n\rHDD SIZE: 2TB\n\rSERIAL NUMBER: Z1", "Z1",
                   "Seagate", "2TB"},
        FieldsCase{"LoneCrEndsALine", "MANUFACTURER: Seagate\rHDD SIZE: 2TB", kUnknown, "Seagate", "2TB"},
        FieldsCase{"AnyCaseAndAsterisks",
                   "**manufacturer:** Seagate\n\t hdd size:\t **1TB** \t\n**Serial Number:**   ZA1B2C3D  ",
                   "ZA1B2C3D", "Seagate", "1TB"},
        FieldsCase{"LabelAnywhereInItsLine",
                   "- SERIAL NUMBER: S1\n3. The MANUFACTURER: HGST\nSize HDD SIZE:500GB", "S1", "HGST",
                   "500GB"},
        FieldsCase{"EmptyValueStopsTheScan", "HDD SIZE:\nHDD SIZE: 2TB\nSERIAL NUMBER: **\nSERIAL NUMBER: X",
                   "", kUnknown, ""},
        FieldsCase{"FirstLineWins", "MANUFACTURER: Seagate\nMANUFACTURER: Toshiba", kUnknown, "Seagate",
                   kUnknown},
        FieldsCase{"TwoLabelsOnOneLine", "MANUFACTURER: Seagate serial number: ZA1 B2\nSERIAL NUMBER: later",
                   "ZA1 B2", "Seagate serial number: ZA1 B2", kUnknown},
        FieldsCase{"LabelMustBeWhole",
                   "SERIAL NUMBER : X\nSERIAL\nNUMBER: Y\nHDD  SIZE: 1TB\nMANUFACTURER Seagate", kUnknown,
                   kUnknown, kUnknown},
        // Dotless i (U+0131), dotted capital I (U+0130) and Cyrillic capital Ie (U+0415) only look alike.
        FieldsCase{"LookAlikeLettersDoNotMatch",
                   "ser\xC4\xB1"
                   "al number: A\nSER\xC4\xB0"
                   "AL NUMBER: B\nHDD SIZ\xD0\x95: 1TB",
                   kUnknown, kUnknown, kUnknown},
        FieldsCase{"AsterisksGoOtherMarksStay",
                   "MANUFACTURER: Western **Digital** [WD] _#1_\nHDD SIZE: *2*TB*", kUnknown,
                   "Western Digital [WD] _#1_", "2TB"},
        FieldsCase{"NulIsAnOrdinaryCharacter", Raw("x\0 SERIAL NUMBER: AB\0CD\nHDD SIZE: 1TB"), Raw("AB\0CD"),
                   kUnknown, "1TB"},
        FieldsCase{"OnlyCode32AndBelowIsTrimmed",
                   "HDD SIZE: \xC2\xA0"
                   "1TB\xC2\xA0\x01",
                   kUnknown, kUnknown,
                   "\xC2\xA0"
                   "1TB\xC2\xA0"}),
    [](const auto& info) { return info.param.name; });

// Only '*' is removed, and everywhere, before trimming: "** \t**" becomes empty, " *a* b\r\n"
// becomes "a b", and other markdown marks such as '#' and '_' stay.
TEST(StripMarkdown, RemovesAsterisksThenTrims) {
  using AppUtils::internal::StripMarkdown;
  EXPECT_EQ(StripMarkdown(""), "");
  EXPECT_EQ(StripMarkdown("** \t**"), "");
  EXPECT_EQ(StripMarkdown(" *a* b\r\n"), "a b");
  EXPECT_EQ(StripMarkdown("#_x_#"), "#_x_#");
}

}  // namespace
