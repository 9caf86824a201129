#pragma once

// Errors whose message may hold any text, NUL characters included, such as a reply body from a peer.
// what() is a C string and so ends at the first NUL; code that shows a message to a user reads it with
// FullMessage instead.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace errors {

class FullTextError : public std::runtime_error {
 public:
  explicit FullTextError(std::string message)
      : std::runtime_error(message), message_(std::make_shared<const std::string>(std::move(message))) {}

  // The whole message.
  const std::string& message() const noexcept { return *message_; }

 private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const std::string> message_;
};

// The whole message of any exception: a FullTextError's own text, what() of every other.
inline std::string FullMessage(const std::exception& error) {
  if (const auto* full = dynamic_cast<const FullTextError*>(&error)) return full->message();
  return error.what();
}

}  // namespace errors
