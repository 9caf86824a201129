// The upload route's multipart reader on its own: parts, their headers and their exact bytes, however
// the stream happens to deliver them.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/server/MultipartParts.h"

namespace {

using namespace std::string_literals;

// One part as the reader reports it; the defaulted equality lets a whole vector of parts be
// compared with the expected one.
struct Part {
  std::string name;
  bool file = false;
  std::string fileName;
  std::string type;
  std::string bytes;
  bool operator==(const Part&) const = default;
};

// Reads `message` with boundary "XyZ" in reads of `readSize` bytes, and returns one Part per
// header in order with its content joined from every piece. When `rest` is given, it receives what
// the stream still holds after Read returns.
std::vector<Part> ReadParts(const std::string& message, std::size_t readSize, std::string* rest = nullptr) {
  std::istringstream in(message);
  ui::TMultipartParts parts(in, "XyZ", readSize);
  std::vector<Part> result;
  parts.Read([&](const ui::TMultipartPartHeader& header) -> ui::TMultipartParts::TSink {
    result.push_back({header.Name, header.HasFileName, header.FileName, header.ContentType, ""});
    // The sink appends to the Part that was pushed last, so the test relies on all of a part's
    // pieces arriving before the next part's header is told.
    return [&result](std::string_view piece) { result.back().bytes.append(piece); };
  });
  if (rest != nullptr) *rest = std::string(std::istreambuf_iterator<char>(in), {});
  return result;
}

TEST(MultipartParts, PartsArriveWholeAndExactWhateverTheReadSize) {
  // Content that holds line breaks, dashes and all but one byte of the delimiter in many ways (a
  // browser's boundary never occurs whole in content), and one empty part.
  const std::string tricky = "--XyZ\0\n--XyZ\r--XyZ\r\n--Xy\r\r\n-\r\r\n--X"s;
  // The second delimiter has blanks before its CRLF, the second header name is lowercase, the
  // third part has an empty filename and no content, and the fourth part has no header lines at
  // all; preamble and epilogue belong to no part.
  const std::string message =
      "preamble\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"event\"\r\n\r\n"
      "{\"seq\":1}\r\n--XyZ  \r\n"
      "content-disposition: form-data; name=\"file\"; filename=\"a b.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      tricky +
      "\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n"
      "\r\n--XyZ\r\n\r\nno header\r\n--XyZ--\r\nepilogue";
  // An empty filename still sets HasFileName, and a part without headers comes back with an empty
  // name and type.
  const std::vector<Part> expected{{"event", false, "", "", "{\"seq\":1}"},
                                   {"file", true, "a b.png", "image/png", tricky},
                                   {"file", true, "", "", ""},
                                   {"", false, "", "", "no header"}};
  // Read sizes run from 1 byte to more than the whole message, so the delimiter and the header end
  // are split at many different offsets.
  for (const std::size_t readSize : {1, 2, 3, 5, 7, 11, 64, 65536}) {
    SCOPED_TRACE(readSize);
    std::string rest;
    EXPECT_EQ(ReadParts(message, readSize, &rest), expected);
    // An empty rest shows that the reader consumed the stream through the epilogue.
    EXPECT_EQ(rest, "") << "read to the end, epilogue included";
  }
}

TEST(MultipartParts, TruncatedOrMalformedMessagesFail) {
  const std::string start =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nbytes";
  // Each message either lacks any boundary, stops before a closing delimiter or the end of a
  // header, or has garbage right after a delimiter; every one must throw EUniGUIError rather than
  // return parts.
  for (const std::string& message : {std::string(""), std::string("no boundary at all"), start,
                                     start + "\r\n--XyZ", start + "\r\n--XyZ\r\n", start + "\r\n--XyZgarbage",
                                     std::string("--XyZ\r\nContent-Disposition: form-data; name=\"f\"")}) {
    SCOPED_TRACE(message);
    EXPECT_THROW(ReadParts(message, 4), ui::EUniGUIError);
  }
}

TEST(MultipartParts, LongRunsOfBlanksAfterABoundaryAreSkipped) {
  // 4 MiB of spaces follow each delimiter, far more than either read size, so skipping blanks
  // cannot depend on holding the whole run in one read.
  const std::string padding(4 * 1024 * 1024, ' ');
  const std::string message = "--XyZ" + padding + "\t \r\n\r\nfirst\r\n--XyZ" + padding +
                              "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nsecond\r\n--XyZ--";
  // The first part has no header lines, because its padding, tab and space are followed by an
  // empty header block.
  const std::vector<Part> expected{{"", false, "", "", "first"}, {"b", false, "", "", "second"}};
  // 4093 does not divide the padding length, so read boundaries fall at shifting points within
  // each run of blanks.
  for (const std::size_t readSize : {std::size_t{4093}, std::size_t{65536}}) {
    SCOPED_TRACE(readSize);
    EXPECT_EQ(ReadParts(message, readSize), expected);
  }
  // A run of blanks that lasts to the end of the stream is a truncated message and must throw.
  EXPECT_THROW(ReadParts("--XyZ" + padding, 65536), ui::EUniGUIError) << "blanks to the end";
}

TEST(MultipartParts, WhatASinkThrowsEndsTheReading) {
  // The exception from a sink passes out of Read unchanged.
  std::istringstream in("--XyZ\r\n\r\ncontent\r\n--XyZ--");
  // No read size is given, so the reader's default is used.
  ui::TMultipartParts parts(in, "XyZ");
  EXPECT_THROW(parts.Read([](const ui::TMultipartPartHeader&) -> ui::TMultipartParts::TSink {
    return [](std::string_view) { throw std::runtime_error("disk full"); };
  }),
               std::runtime_error);
}

// A part's beginning is told before its header is read, with its number, and a throw there stops the
// reading at once: the rest of the stream is never read.
TEST(MultipartParts, EachPartsBeginningIsToldBeforeItsHeaderIsRead) {
  const std::string message =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n--XyZ\r\n\r\ntwo\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"c\"\r\n\r\nthree\r\n--XyZ--";
  std::vector<std::string> seen;
  {
    std::istringstream in(message);
    ui::TMultipartParts parts(in, "XyZ", 3);
    parts.Read(
        [&](const ui::TMultipartPartHeader& header) -> ui::TMultipartParts::TSink {
          seen.push_back("header " + header.Name);
          // A null sink still lets the reading go on to the later parts, as the expected sequence
          // below shows.
          return nullptr;
        },
        [&](std::size_t number) { seen.push_back("part " + std::to_string(number)); });
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"part 1", "header a", "part 2", "header ", "part 3", "header c"}));

  // A type of its own, so EXPECT_THROW can match only the throw from the part-number callback.
  struct Enough {};
  // A mebibyte of trailing bytes after the closing delimiter makes it visible whether the reader
  // stops early or reads everything.
  std::istringstream in(message + std::string(1 << 20, 'x'));
  ui::TMultipartParts parts(in, "XyZ", 16);
  std::size_t headers = 0;
  EXPECT_THROW(parts.Read(
                   [&](const ui::TMultipartPartHeader&) -> ui::TMultipartParts::TSink {
                     ++headers;
                     return nullptr;
                   },
                   [](std::size_t number) {
                     if (number == 2) throw Enough{};
                   }),
               Enough);
  // Only part 1's header was told, because the throw for part 2 comes before part 2's header is
  // read.
  EXPECT_EQ(headers, 1u) << "the second part's header was read";
  // With reads of 16 bytes, the stream position stays before the third part's content, so the
  // reader did not buffer ahead.
  EXPECT_LT(in.tellg(), std::streampos(message.find("three"))) << "read on past the second part's start";
}

}  // namespace
