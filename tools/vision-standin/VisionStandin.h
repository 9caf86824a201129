#pragma once

// A local stand-in for the vision model's chat-completions service, for tests and the demo. It listens on
// 127.0.0.1, records every request it receives and answers POST /v1/chat/completions with a programmed
// reply (other paths get 404). Thread-safe; stops in its destructor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace visionstandin {

// Header fields in the order they travel; a repeated name stays repeated.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;  // "POST"
  std::string uri;     // as sent: path and query
  HeaderList headers;
  std::string body;

  // Every value of the header `name`, compared without regard to letter case.
  std::vector<std::string> headerValues(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;                  // sent as given, e.g. {"Content-Type", "application/json"}
  std::string body;                    // raw bytes, sent as they are
  std::chrono::milliseconds delay{0};  // wait this long before answering; cut short when the stand-in stops
};

// A 200 reply in the service's shape whose first choice's message content is `content`.
Reply ChatCompletion(std::string_view content);

// Computes the reply for one request; may be called on several server threads at once. An exception it
// throws becomes a 500 reply carrying its message.
using ReplyFunction = std::function<Reply(const RecordedRequest&)>;

// Whether the stand-in keeps a copy of every request it receives. A long-running demo keeps none, since
// each request holds a whole photo.
enum class Recording { Kept, Off };

class VisionStandin {
 public:
  // Listens on 127.0.0.1:port; port 0 picks a free one. Until told otherwise it answers every request
  // with ChatCompletion of a text that holds no label lines.
  explicit VisionStandin(std::uint16_t port = 0, Recording recording = Recording::Kept);
  ~VisionStandin();
  VisionStandin(const VisionStandin&) = delete;
  VisionStandin& operator=(const VisionStandin&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"

  void setReply(Reply reply);                  // the same reply for every request from now on
  void setReplyFunction(ReplyFunction reply);  // a reply computed per request from now on

  // Copies of the requests received so far, oldest first (every path and method); none with
  // Recording::Off.
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The demo's answers: a plausible model answer with the three label lines for each sample photo (found by
// the SHA-256 of the image bytes in the request's data URL), an answer without label lines for any other
// photo, and a 400 reply for a request that holds no image.
Reply AnswerFromSamples(const RecordedRequest& request);

}  // namespace visionstandin
