#include "platform/ui/server/MultipartParts.h"

#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>

#include <algorithm>
#include <cctype>

#include "platform/ui/UniGUIErrors.h"

namespace ui {
namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

TMultipartParts::TMultipartParts(std::istream& in, std::string boundary, std::size_t readSize)
    : in_(in), delimiter_("\r\n--" + std::move(boundary)), readSize_(std::max<std::size_t>(1, readSize)) {
  if (delimiter_.size() == 4) throw EUniGUIError("A multipart message needs a boundary");
  // The first boundary line needs no line break before it: pretend there was one.
  buffer_ = "\r\n";
}

bool TMultipartParts::Fill() {
  // What is done with goes now, once per read: what remains is at most a header or a delimiter's
  // length, so the moving stays within a bound per byte read.
  buffer_.erase(0, used_);
  used_ = 0;
  // What has arrived, at least one byte, rather than a full read: a part is seen as soon as it
  // arrives, not once more bytes than a client chose to send have come.
  if (std::istream::traits_type::eq_int_type(in_.peek(), std::istream::traits_type::eof())) {
    if (in_.bad()) throw EUniGUIError("The message broke off while it was read");
    return false;
  }
  const auto available = std::min(in_.rdbuf()->in_avail(), static_cast<std::streamsize>(readSize_));
  const std::size_t before = buffer_.size();
  buffer_.resize(before + static_cast<std::size_t>(std::max<std::streamsize>(1, available)));
  const auto count = static_cast<std::size_t>(in_.readsome(buffer_.data() + before, available));
  buffer_.resize(before + count);
  if (in_.bad()) throw EUniGUIError("The message broke off while it was read");
  return count > 0;
}

void TMultipartParts::Need(std::size_t bytes, const char* what) {
  while (Pending().size() < bytes) {
    if (!Fill()) throw EUniGUIError(std::string("The message ends within ") + what);
  }
}

TMultipartPartHeader TMultipartParts::ReadHeader() {
  static constexpr std::string_view kHeaderEnd = "\r\n\r\n";
  std::size_t end;
  std::size_t searched = 0;  // bytes of Pending() known to hold no header end
  while ((end = Pending().find(kHeaderEnd, searched)) == std::string_view::npos) {
    if (Pending().size() > kMaxHeaderBytes) throw EUniGUIError("A part's header is too long");
    searched = Pending().size() < kHeaderEnd.size() ? 0 : Pending().size() - (kHeaderEnd.size() - 1);
    if (!Fill()) throw EUniGUIError("The message ends within a part's header");
  }
  if (end > kMaxHeaderBytes) throw EUniGUIError("A part's header is too long");
  TMultipartPartHeader header;
  const std::string_view text = Pending().substr(0, end);
  for (std::size_t at = 0; at <= text.size();) {
    auto lineEnd = text.find("\r\n", at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(at, lineEnd - at);
    at = lineEnd + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = Lower(Trim(line.substr(0, colon)));
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "content-type") {
      header.ContentType = value;
    } else if (name == "content-disposition") {
      std::string disposition;
      Poco::Net::NameValueCollection parameters;
      Poco::Net::MessageHeader::splitParameters(value, disposition, parameters);
      header.Name = parameters.get("name", "");
      header.HasFileName = parameters.has("filename");
      header.FileName = parameters.get("filename", "");
    }
  }
  Consume(end + kHeaderEnd.size());
  return header;
}

void TMultipartParts::Read(const TPartStart& onPart, const TPartBegin& onBegin) {
  // Preamble: everything before the first delimiter.
  std::size_t first;
  while ((first = Pending().find(delimiter_)) == std::string_view::npos) {
    if (Pending().size() >= delimiter_.size()) Consume(Pending().size() - (delimiter_.size() - 1));
    if (!Fill()) throw EUniGUIError("The message has no boundary line");
  }
  Consume(first + delimiter_.size());

  for (std::size_t number = 1;; ++number) {
    // After a delimiter: "--" ends the message; else optional blanks and a line break start a part.
    Need(2, "a boundary line");
    if (Pending().starts_with("--")) break;
    // Blanks go in runs, not byte by byte: a long run would otherwise cost quadratic time.
    for (;;) {
      const auto nonBlank = Pending().find_first_not_of(" \t");
      Consume(nonBlank == std::string_view::npos ? Pending().size() : nonBlank);
      if (nonBlank != std::string_view::npos) break;
      if (!Fill()) throw EUniGUIError("The message ends within a boundary line");
    }
    Need(2, "a boundary line");
    if (!Pending().starts_with("\r\n")) throw EUniGUIError("A boundary line is followed by other text");
    Consume(2);
    if (onBegin) onBegin(number);

    // A part without header fields starts with its empty line at once.
    TMultipartPartHeader header;
    Need(2, "a part's header");
    if (Pending().starts_with("\r\n")) {
      Consume(2);
    } else {
      header = ReadHeader();
    }
    const TSink sink = onPart(header);

    // Content up to the next delimiter, to the sink in pieces of about readSize bytes; a tail that
    // may begin a delimiter waits for more bytes.
    for (std::size_t searched = 0;;) {  // bytes of Pending() known to begin no delimiter
      const auto at = Pending().find(delimiter_, searched);
      if (at != std::string_view::npos) {
        if (at > 0 && sink) sink(Pending().substr(0, at));
        Consume(at + delimiter_.size());
        break;
      }
      searched = Pending().size() < delimiter_.size() ? 0 : Pending().size() - (delimiter_.size() - 1);
      if (searched >= readSize_) {
        if (sink) sink(Pending().substr(0, searched));
        Consume(searched);
        searched = 0;
      }
      if (!Fill()) throw EUniGUIError("The message ends within a part");
    }
  }
  // The epilogue, so that the stream is read to its end.
  do {
    buffer_.clear();
    used_ = 0;
  } while (Fill());
}

}  // namespace ui
