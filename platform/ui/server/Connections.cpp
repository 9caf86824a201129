#include "platform/ui/server/Connections.h"

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <sys/socket.h>

namespace ui::server {

namespace net = Poco::Net;

bool ConnectionTable::Admit(int fd, const std::string& address, const ConnectionLimits& limits) {
  std::lock_guard guard(mutex_);
  // A descriptor is unique among open files: an entry still here belongs to a socket long closed.
  ForgetLocked(fd);
  if (shutDown_) return false;
  if (open_.size() >= static_cast<std::size_t>(limits.total)) return false;
  int& fromAddress = perAddress_[address];
  if (fromAddress >= limits.perAddress) {
    if (fromAddress == 0) perAddress_.erase(address);
    return false;
  }
  ++fromAddress;
  open_.emplace(fd, Connection{address, false, std::nullopt});
  return true;
}

void ConnectionTable::Started(int fd) {
  std::lock_guard guard(mutex_);
  const auto found = open_.find(fd);
  if (found != open_.end()) found->second.started = true;
  if (shutDown_) ::shutdown(fd, SHUT_RDWR);
}

void ConnectionTable::Closed(int fd) {
  std::lock_guard guard(mutex_);
  ForgetLocked(fd);
}

void ConnectionTable::ForgetLocked(int fd) {
  const auto found = open_.find(fd);
  if (found == open_.end()) return;
  const auto fromAddress = perAddress_.find(found->second.address);
  if (fromAddress != perAddress_.end() && --fromAddress->second <= 0) perAddress_.erase(fromAddress);
  open_.erase(found);
}

void ConnectionTable::ShutDownAll() {
  std::lock_guard guard(mutex_);
  shutDown_ = true;
  // Only served ones: a connection still queued for a thread is closed by its listener, and its
  // descriptor may already belong to another file.
  for (const auto& [fd, connection] : open_) {
    if (connection.started) ::shutdown(fd, SHUT_RDWR);
  }
}

ConnectionTable::Clock::duration ConnectionTable::RequestAge(int fd) {
  std::lock_guard guard(mutex_);
  const auto found = open_.find(fd);
  if (found == open_.end()) return Clock::duration::zero();
  auto& first = found->second.firstRequest;
  const auto now = Clock::now();
  if (!first) first = now;
  return now - *first;
}

std::size_t ConnectionTable::Count() {
  std::lock_guard guard(mutex_);
  return open_.size();
}

bool ConnectionTable::MayKeepAlive(const net::HTTPServerRequest& request, const ServerSettings& settings) {
  if (!settings.keepAlive) return false;
  if (Count() > static_cast<std::size_t>(settings.maxPoolSize)) return false;
  // Our connections hand us POCO's request implementation, which knows the connection's socket.
  const auto* impl = dynamic_cast<const net::HTTPServerRequestImpl*>(&request);
  if (impl == nullptr) return true;
  const int fd = const_cast<net::HTTPServerRequestImpl*>(impl)->socket().impl()->sockfd();
  return RequestAge(fd) <= std::chrono::seconds(settings.maxAliveSecs);
}

bool AdmissionFilter::accept(const net::StreamSocket& socket) {
  try {
    return table_.Admit(socket.impl()->sockfd(), socket.peerAddress().host().toString(), limits_);
  } catch (const Poco::Exception&) {
    return false;  // the peer is gone already
  }
}

}  // namespace ui::server
