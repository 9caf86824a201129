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
  pending_ = "\r\n";
}

bool TMultipartParts::Fill() {
  const std::size_t before = pending_.size();
  pending_.resize(before + readSize_);
  in_.read(pending_.data() + before, static_cast<std::streamsize>(readSize_));
  const auto count = static_cast<std::size_t>(in_.gcount());
  pending_.resize(before + count);
  if (in_.bad()) throw EUniGUIError("The message broke off while it was read");
  return count > 0;
}

void TMultipartParts::Need(std::size_t bytes, const char* what) {
  while (pending_.size() < bytes) {
    if (!Fill()) throw EUniGUIError(std::string("The message ends within ") + what);
  }
}

TMultipartPartHeader TMultipartParts::ReadHeader() {
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (pending_.size() > kMaxHeaderBytes) throw EUniGUIError("A part's header is too long");
    if (!Fill()) throw EUniGUIError("The message ends within a part's header");
  }
  if (end > kMaxHeaderBytes) throw EUniGUIError("A part's header is too long");
  TMultipartPartHeader header;
  const std::string_view text(pending_.data(), end);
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
  pending_.erase(0, end + 4);
  return header;
}

void TMultipartParts::Read(const TPartStart& onPart) {
  // Preamble: everything before the first delimiter.
  std::size_t first;
  while ((first = pending_.find(delimiter_)) == std::string::npos) {
    if (pending_.size() >= delimiter_.size()) pending_.erase(0, pending_.size() - (delimiter_.size() - 1));
    if (!Fill()) throw EUniGUIError("The message has no boundary line");
  }
  pending_.erase(0, first + delimiter_.size());

  for (;;) {
    // After a delimiter: "--" ends the message; else optional blanks and a line break start a part.
    Need(2, "a boundary line");
    if (pending_.compare(0, 2, "--") == 0) break;
    // Blanks go in runs, not byte by byte: a long run would otherwise cost quadratic time.
    for (;;) {
      const auto nonBlank = pending_.find_first_not_of(" \t");
      pending_.erase(0, nonBlank == std::string::npos ? pending_.size() : nonBlank);
      if (nonBlank != std::string::npos) break;
      if (!Fill()) throw EUniGUIError("The message ends within a boundary line");
    }
    Need(2, "a boundary line");
    if (pending_.compare(0, 2, "\r\n") != 0) throw EUniGUIError("A boundary line is followed by other text");
    pending_.erase(0, 2);

    // A part without header fields starts with its empty line at once.
    TMultipartPartHeader header;
    Need(2, "a part's header");
    if (pending_.compare(0, 2, "\r\n") == 0) {
      pending_.erase(0, 2);
    } else {
      header = ReadHeader();
    }
    const TSink sink = onPart(header);

    // Content up to the next delimiter; a tail that may begin a delimiter waits for more bytes.
    for (;;) {
      const auto at = pending_.find(delimiter_);
      if (at != std::string::npos) {
        if (at > 0 && sink) sink(std::string_view(pending_.data(), at));
        pending_.erase(0, at + delimiter_.size());
        break;
      }
      if (pending_.size() >= delimiter_.size()) {
        const std::size_t safe = pending_.size() - (delimiter_.size() - 1);
        if (sink) sink(std::string_view(pending_.data(), safe));
        pending_.erase(0, safe);
      }
      if (!Fill()) throw EUniGUIError("The message ends within a part");
    }
  }
  // The epilogue, so that the stream is read to its end.
  pending_.clear();
  while (Fill()) pending_.clear();
}

}  // namespace ui
