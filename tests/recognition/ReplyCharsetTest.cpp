// How a reply body is decoded to text by the charset its Content-Type names: UTF-16 and UTF-32 in every
// spelling strictly, with the byte order from a byte-order mark or the name.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"

namespace {

enum class ByteOrder { Big, Little };

// The code units as bytes in the given order, each of sizeof(Unit) bytes.
template <typename Unit>
std::string UnitBytes(std::basic_string_view<Unit> units, ByteOrder order) {
  std::string bytes;
  for (const Unit unit : units) {
    for (std::size_t k = 0; k < sizeof(Unit); ++k) {
      const std::size_t shift = 8 * (order == ByteOrder::Big ? sizeof(Unit) - 1 - k : k);
      bytes += static_cast<char>((static_cast<std::uint32_t>(unit) >> shift) & 0xFF);
    }
  }
  return bytes;
}
std::string Utf16(std::u16string_view units, ByteOrder order) { return UnitBytes(units, order); }
std::string Utf32(std::u32string_view units, ByteOrder order) { return UnitBytes(units, order); }

// "A", e acute, the euro sign and a character beyond the first 65,536: one, two, three and four UTF-8
// bytes, and a surrogate pair in UTF-16.
const std::u16string kText16 = u"A\u00E9\u20AC\U0001F600";
const std::u32string kText32 = U"A\u00E9\u20AC\U0001F600";
const std::string kTextUtf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
const std::u16string kMark16 = u"\uFEFF";
const std::u32string kMark32 = U"\uFEFF";
const std::string kMarkUtf8 = "\xEF\xBB\xBF";  // U+FEFF kept as a character

struct CharsetCase {
  std::string name;
  std::string charset;  // as the Content-Type's parameter gives it
  std::string body;
  std::optional<std::string> text;  // none: the body cannot be decoded
};

class ReplyCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(ReplyCharset, DecodesStrictlyOrFails) {
  const CharsetCase& row = GetParam();
  const std::string contentType = "application/json; charset=" + row.charset;
  if (row.text) {
    EXPECT_EQ(AppUtils::internal::DecodeReplyBody(row.body, contentType), *row.text);
  } else {
    EXPECT_THROW(AppUtils::internal::DecodeReplyBody(row.body, contentType), AppUtils::VisionTransportError);
  }
}

using Order = ByteOrder;

INSTANTIATE_TEST_SUITE_P(
    Charsets, ReplyCharset,
    ::testing::Values(
        // The unmarked forms: a byte-order mark decides and goes; without one, big-endian.
        CharsetCase{"Utf16BigEndianMark", "utf-16", Utf16(kMark16 + kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16LittleEndianMark", "UTF-16", Utf16(kMark16 + kText16, Order::Little), kTextUtf8},
        CharsetCase{"Utf16NoMarkIsBigEndian", "utf-16", Utf16(kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16NoMarkLittleEndianBytesReadBigEndian", "utf-16", std::string("A\0", 2),
                    "\xE4\x84\x80"},  // U+4100
        CharsetCase{"Utf16WithoutHyphen", "utf16", Utf16(kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16WithoutHyphenLittleEndianMark", "UTF16", Utf16(kMark16 + kText16, Order::Little),
                    kTextUtf8},
        CharsetCase{"Utf16Quoted", "\"Utf-16\"", Utf16(kMark16 + kText16, Order::Little), kTextUtf8},
        CharsetCase{"Utf16OnlyAMark", "utf-16", Utf16(kMark16, Order::Little), ""},
        CharsetCase{"Utf16Empty", "utf-16", "", ""},
        CharsetCase{"Utf32BigEndianMark", "utf-32", Utf32(kMark32 + kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32LittleEndianMark", "UTF-32", Utf32(kMark32 + kText32, Order::Little), kTextUtf8},
        CharsetCase{"Utf32NoMarkIsBigEndian", "utf-32", Utf32(kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32WithoutHyphen", "utf32", Utf32(kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32WithoutHyphenLittleEndianMark", "UTF32", Utf32(kMark32 + kText32, Order::Little),
                    kTextUtf8},
        // The forms named with their order: that order, and a leading U+FEFF is a character.
        CharsetCase{"Utf16Le", "utf-16le", Utf16(kText16, Order::Little), kTextUtf8},
        CharsetCase{"Utf16LeUpperCaseWithoutHyphen", "UTF16LE", Utf16(kText16, Order::Little), kTextUtf8},
        CharsetCase{"Utf16LeLeadingFeffStays", "utf-16le", Utf16(kMark16 + kText16, Order::Little),
                    kMarkUtf8 + kTextUtf8},
        CharsetCase{"Utf16Be", "UTF-16BE", Utf16(kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16BeWithoutHyphen", "utf16be", Utf16(kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16BeLeadingFeffStays", "utf-16be", Utf16(kMark16 + kText16, Order::Big),
                    kMarkUtf8 + kTextUtf8},
        // O with stroke (U+00D8) in little-endian order reads as a lone surrogate in big-endian order.
        CharsetCase{"Utf16BeReadsLittleEndianBytesBigEndian", "utf-16be", Utf16(u"\u00D8", Order::Little),
                    std::nullopt},
        CharsetCase{"Utf32Le", "utf-32le", Utf32(kText32, Order::Little), kTextUtf8},
        CharsetCase{"Utf32LeWithoutHyphen", "Utf32Le", Utf32(kText32, Order::Little), kTextUtf8},
        CharsetCase{"Utf32LeLeadingFeffStays", "UTF-32LE", Utf32(kMark32 + kText32, Order::Little),
                    kMarkUtf8 + kTextUtf8},
        CharsetCase{"Utf32Be", "utf-32be", Utf32(kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32BeWithoutHyphenQuoted", "\"UTF32BE\"", Utf32(kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32BeLeadingFeffStays", "utf-32be", Utf32(kMark32 + kText32, Order::Big),
                    kMarkUtf8 + kTextUtf8},
        // Bytes that are not valid in the charset.
        CharsetCase{"Utf16OddLength", "utf-16", Utf16(kText16, Order::Big) + "A", std::nullopt},
        CharsetCase{"Utf16LoneHighSurrogateAtTheEnd", "utf-16", Utf16(u"A\xD83D", Order::Big), std::nullopt},
        CharsetCase{"Utf16HighSurrogateBeforeALetter", "utf16",
                    Utf16(u"\xD83D"
                          u"A",
                          Order::Big),
                    std::nullopt},
        CharsetCase{"Utf16LoneLowSurrogate", "UTF-16", Utf16(kMark16 + u"\xDE00", Order::Little),
                    std::nullopt},
        CharsetCase{"Utf16LeLoneSurrogate", "utf-16le",
                    Utf16(u"\xD800"
                          u"A",
                          Order::Little),
                    std::nullopt},
        CharsetCase{"Utf16BeSurrogatesInTheWrongOrder", "utf-16be", Utf16(u"\xDE00\xD83D", Order::Big),
                    std::nullopt},
        CharsetCase{"Utf32LengthNotAMultipleOfFour", "utf-32", Utf32(kText32, Order::Big) + "AB",
                    std::nullopt},
        CharsetCase{"Utf32Surrogate", "utf-32", Utf32(U"\xD800", Order::Big), std::nullopt},
        CharsetCase{"Utf32PairedSurrogates", "utf-32be", Utf32(U"\xD83D\xDE00", Order::Big), std::nullopt},
        CharsetCase{"Utf32AboveTheLastCodePoint", "utf-32", Utf32(U"\x110000", Order::Big), std::nullopt},
        CharsetCase{"Utf32LeAboveTheLastCodePoint", "utf-32le", Utf32(U"\x110000", Order::Little),
                    std::nullopt},
        // Read in the machine's order these four bytes would be the lone surrogate U+DEFF.
        CharsetCase{"Utf32NoMarkLittleEndianSurrogateFails", "UTF32", std::string("\xFF\xDE\0\0", 4),
                    std::nullopt},
        // UCS-2 and UCS-4 are not taken for UTF-16 and UTF-32: an unknown charset.
        CharsetCase{"Ucs2IsUnknown", "ucs-2", Utf16(kText16.substr(0, 3), Order::Big), std::nullopt},
        CharsetCase{"Ucs4IsUnknown", "UCS-4", Utf32(kText32, Order::Big), std::nullopt},
        CharsetCase{"Iso10646Ucs2IsUnknown", "iso-10646-ucs-2", Utf16(kText16.substr(0, 3), Order::Big),
                    std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ReplyCharset, FailureSaysWhyAndWhere) {
  const auto messageFor = [](const std::string& body, const std::string& charset) {
    try {
      AppUtils::internal::DecodeReplyBody(body, "application/json; charset=" + charset);
    } catch (const AppUtils::VisionTransportError& error) {
      return std::string(error.what());
    }
    return std::string("(decoded)");
  };
  EXPECT_EQ(messageFor("abc", "utf-16"),
            "The vision service's reply cannot be decoded as utf-16: its 3 bytes are not a whole number of "
            "2-byte units");
  EXPECT_EQ(messageFor(Utf16(u"AB\xD800", Order::Little), "utf-16le"),
            "The vision service's reply cannot be decoded as utf-16le: an unpaired surrogate at byte 4");
  EXPECT_EQ(messageFor(Utf32(U"A\xDFFF", Order::Big), "UTF-32"),
            "The vision service's reply cannot be decoded as utf-32: a surrogate at byte 4");
  EXPECT_EQ(messageFor(std::string("\xFF\xDE\0\0", 4), "UTF32"),
            "The vision service's reply cannot be decoded as utf32: a value above U+10FFFF at byte 0");
}

}  // namespace
