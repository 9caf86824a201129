#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// Reads a multipart/form-data body part by part, straight from its stream: each part's content goes
// to a sink in pieces as it arrives, so no part is ever held whole in memory. (Runtime use.)

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

namespace ui {

// One part's header fields that the runtime uses.
struct TMultipartPartHeader {
  std::string Name;          // Content-Disposition's name
  bool HasFileName = false;  // Content-Disposition has a filename: the part is a file
  std::string FileName;
  std::string ContentType;  // empty when the part declares none
};

class TMultipartParts {
 public:
  // Receives the next piece of the current part's content.
  using TSink = std::function<void(std::string_view piece)>;
  // Called at the start of every part, once its header is read; returns the sink for its content.
  using TPartStart = std::function<TSink(const TMultipartPartHeader& header)>;
  // Called as a part begins, before its header is read, with its number (1 for the first): the part
  // before it has ended.
  using TPartBegin = std::function<void(std::size_t number)>;

  // `readSize`: bytes asked of the stream at a time.
  TMultipartParts(std::istream& in, std::string boundary, std::size_t readSize = 64 * 1024);

  // Reads the whole message, parts in order, and any epilogue to the stream's end. Throws
  // ui::EUniGUIError for a malformed or truncated message, and passes on what the callbacks and sinks
  // throw. Each byte is looked at a bounded number of times, however many parts the message has.
  void Read(const TPartStart& onPart, const TPartBegin& onBegin = nullptr);

 private:
  bool Fill();  // false at the stream's end
  void Need(std::size_t bytes, const char* what);
  std::string_view Pending() const noexcept { return {buffer_.data() + used_, buffer_.size() - used_}; }
  void Consume(std::size_t bytes) noexcept { used_ += bytes; }
  TMultipartPartHeader ReadHeader();

  std::istream& in_;
  std::string delimiter_;  // CRLF "--" boundary
  std::size_t readSize_;
  // Read from the stream; its first used_ bytes are done with. They are dropped only as more is read,
  // never per part, so that a message of many small parts costs no more than one large part.
  std::string buffer_;
  std::size_t used_ = 0;
};

}  // namespace ui
