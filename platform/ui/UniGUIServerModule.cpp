#include "platform/ui/UniGUIServerModule.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/ThreadPool.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ui/HtmlText.h"
#include "platform/ui/server/MultipartParts.h"
#include "platform/ui/server/WebAssets.h"

namespace ui {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace net = Poco::Net;

constexpr const char* kSessionHeader = "X-Labelkite-Session";
constexpr std::size_t kMaxEventBody = 1 << 20;
// A long upload counts as activity, so the sweeper does not end its session meanwhile.
constexpr std::size_t kUploadTouchInterval = 1 << 20;
// Most bytes of an answered upload's rest that are read and dropped before its connection closes.
constexpr std::size_t kUnreadBodyDiscardLimit = 32 << 20;
constexpr int kMaxThreads = 400;
constexpr int kMaxQueuedConnections = 100;
constexpr int kKeepAliveProbeIntervalSecs = 30;
constexpr const char* kSessionEndedMessage =
    "Your session has ended or is no longer known to the server. Reload the page to start again.";
// Mozilla's "intermediate" list for TLS 1.2; TLS 1.3 uses OpenSSL's own suites.
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    throw EUniGUIError("The system's random generator failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (const unsigned char b : buffer) {
    text += kHex[b >> 4U];
    text += kHex[b & 0x0FU];
  }
  return text;
}

// Settings are written with either separator; the server runs where '/' separates.
fs::path SettingPath(const fs::path& base, std::string relative) {
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return base / relative;
}

fs::path ExecutableFolder() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) throw EUniGUIError("Cannot find the program's folder: " + error.message());
  return executable.parent_path() / "";
}

// Checks one certificate or key file before OpenSSL gets it, so the error names the file.
void CheckPemFile(const fs::path& file, bool isKey) {
  std::FILE* handle = std::fopen(file.c_str(), "rb");
  if (handle == nullptr) {
    throw EListenError("TLS " + std::string(isKey ? "key" : "certificate") + " file " + file.string() +
                       " cannot be read: " + std::strerror(errno));
  }
  bool valid = false;
  if (isKey) {
    EVP_PKEY* key = PEM_read_PrivateKey(handle, nullptr, nullptr, nullptr);
    valid = key != nullptr;
    EVP_PKEY_free(key);
  } else {
    X509* certificate = PEM_read_X509(handle, nullptr, nullptr, nullptr);
    valid = certificate != nullptr;
    X509_free(certificate);
  }
  std::fclose(handle);
  if (!valid) {
    throw EListenError("TLS " + std::string(isKey ? "key" : "certificate") + " file " + file.string() +
                       " holds no PEM " + (isKey ? "private key" : "certificate"));
  }
}

struct ServerSettings {
  std::string title;
  fs::path tempFolder;
  std::chrono::milliseconds sessionTimeout;
  std::chrono::milliseconds sweepInterval;
  std::int64_t ajaxTimeout;
  int maxAliveSecs;
  bool keepAlive;
  int maxPoolSize;
  bool reportAjaxErrors;
  bool reportRefusals;
  std::string errorMessage;
  std::string retryMessage;
};

// ---- sessions ----

struct SessionSlot {
  std::mutex lock;  // one request of a session at a time
  std::unique_ptr<TUniGUISession> session;
  fs::path cacheFolder;
  std::int64_t lastSeq = 0;
  std::string lastAnswer;
  std::atomic<Clock::rep> lastActivity{Clock::now().time_since_epoch().count()};
  // Set under lock; read without it where a request only needs to know (a handler may hold the lock
  // for a whole vision call).
  std::atomic<bool> ended{false};

  void Touch() { lastActivity = Clock::now().time_since_epoch().count(); }
  Clock::duration Idle() const {
    return Clock::now() - Clock::time_point(Clock::duration(lastActivity.load()));
  }
};

// Ends a session whose lock the caller holds: destroys its forms and module, deletes its cache folder.
void EndLocked(SessionSlot& slot) {
  if (slot.ended) return;
  slot.ended = true;
  slot.session.reset();
  std::error_code ignored;  // a folder already gone is fine; nothing else can be done here
  fs::remove_all(slot.cacheFolder, ignored);
}

void EndSession(SessionSlot& slot) {
  std::lock_guard guard(slot.lock);
  EndLocked(slot);
}

// Ends a session found idle unless a request touched it meanwhile: a request touches its session
// before it waits for the lock, and once more when its handler is done. Returns whether it ended.
bool EndSessionIfStillIdle(SessionSlot& slot, Clock::duration timeout) {
  std::lock_guard guard(slot.lock);
  if (!slot.ended && slot.Idle() <= timeout) return false;
  EndLocked(slot);
  return true;
}

class SessionTable {
 public:
  explicit SessionTable(const ServerSettings& settings) : settings_(settings) {
    sweeper_ = std::thread([this] { Sweep(); });
  }
  ~SessionTable() { EndAll(); }
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  std::shared_ptr<SessionSlot> Find(const std::string& id) {
    std::lock_guard guard(mutex_);
    const auto found = slots_.find(id);
    return found == slots_.end() ? nullptr : found->second;
  }

  void Add(const std::string& id, std::shared_ptr<SessionSlot> slot) {
    std::lock_guard guard(mutex_);
    slots_.emplace(id, std::move(slot));
  }

  std::size_t Count() const {
    std::lock_guard guard(mutex_);
    return slots_.size();
  }

  void EndAll() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    std::unordered_map<std::string, std::shared_ptr<SessionSlot>> slots;
    {
      std::lock_guard guard(mutex_);
      slots.swap(slots_);
    }
    for (auto& entry : slots) EndSession(*entry.second);
  }

 private:
  void Sweep() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, settings_.sweepInterval, [this] { return stopping_; });
      if (stopping_) break;
      std::vector<std::pair<std::string, std::shared_ptr<SessionSlot>>> idle;
      for (const auto& [id, slot] : slots_) {
        if (slot->Idle() > settings_.sessionTimeout) idle.emplace_back(id, slot);
      }
      lock.unlock();
      // A request still running keeps the lock; the end waits for it, later requests see "ended".
      std::vector<std::string> ended;
      for (const auto& [id, slot] : idle) {
        if (EndSessionIfStillIdle(*slot, settings_.sessionTimeout)) ended.push_back(id);
      }
      lock.lock();
      // Only now does the session leave the table, so a counted session is never half ended.
      for (const auto& id : ended) slots_.erase(id);
    }
  }

  const ServerSettings& settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<std::string, std::shared_ptr<SessionSlot>> slots_;
  std::thread sweeper_;
};

// ---- connections ----

// Open connections of both listeners, with the time of each one's first request.
class ConnectionTable {
 public:
  void Opened(const void* socket) {
    std::lock_guard guard(mutex_);
    firstRequest_.emplace(socket, std::nullopt);
  }
  void Closed(const void* socket) {
    std::lock_guard guard(mutex_);
    firstRequest_.erase(socket);
  }
  // Age of the connection's first request (zero for the first request itself).
  Clock::duration RequestAge(const void* socket) {
    std::lock_guard guard(mutex_);
    const auto found = firstRequest_.find(socket);
    if (found == firstRequest_.end()) return Clock::duration::zero();
    auto& first = found->second;
    const auto now = Clock::now();
    if (!first) first = now;
    return now - *first;
  }
  std::size_t Count() {
    std::lock_guard guard(mutex_);
    return firstRequest_.size();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, std::optional<Clock::time_point>> firstRequest_;
};

class TrackedConnection : public net::HTTPServerConnection {
 public:
  TrackedConnection(const net::StreamSocket& socket, net::HTTPServerParams::Ptr params,
                    net::HTTPRequestHandlerFactory::Ptr factory, ConnectionTable& table,
                    int keepAliveIdleSecs)
      : net::HTTPServerConnection(socket, params, factory), table_(table), key_(socket.impl()) {
    table_.Opened(key_);
    // Dead peers are found by TCP keep-alive probes once the connection has been idle this long.
    try {
      this->socket().setKeepAlive(true);
      const int fd = this->socket().impl()->sockfd();
      const int idle = std::max(1, keepAliveIdleSecs);
      const int interval = kKeepAliveProbeIntervalSecs;
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    } catch (const Poco::Exception&) {
      // The peer is already gone; the connection ends at its first read.
    }
  }
  ~TrackedConnection() override { table_.Closed(key_); }

 private:
  ConnectionTable& table_;
  const void* key_;
};

class ConnectionFactory : public net::TCPServerConnectionFactory {
 public:
  ConnectionFactory(net::HTTPServerParams::Ptr params, net::HTTPRequestHandlerFactory::Ptr handlers,
                    ConnectionTable& table, int keepAliveIdleSecs)
      : params_(std::move(params)),
        handlers_(std::move(handlers)),
        table_(table),
        idleSecs_(keepAliveIdleSecs) {}

  // TCPServer takes ownership of the connection it is given.
  net::TCPServerConnection* createConnection(const net::StreamSocket& socket) override {
    return std::make_unique<TrackedConnection>(socket, params_, handlers_, table_, idleSecs_).release();
  }

 private:
  net::HTTPServerParams::Ptr params_;
  net::HTTPRequestHandlerFactory::Ptr handlers_;
  ConnectionTable& table_;
  int idleSecs_;
};

// ---- request handling ----

// The phone page with the server's title in it.
std::string IndexPage(const std::string& title) {
  std::string page(webassets::kIndexHtml);
  const std::string marker = "{{TITLE}}";
  if (const auto at = page.find(marker); at != std::string::npos) {
    page.replace(at, marker.size(), HtmlEscape(title));
  }
  return page;
}

struct ServerState {
  ServerState(ServerSettings s, TUniGUISession::TMainModuleFactory m, TUniGUISession::TFormFactory f)
      : settings(std::move(s)),
        page(IndexPage(settings.title)),
        mainModule(std::move(m)),
        mainForm(std::move(f)),
        sessions(settings) {}
  const ServerSettings settings;
  const std::string page;  // made once: the settings do not change while serving
  const TUniGUISession::TMainModuleFactory mainModule;
  const TUniGUISession::TFormFactory mainForm;
  ConnectionTable connections;
  SessionTable sessions;
  std::atomic<std::size_t> eventsInProgress{0};
};

// Counts an event request for as long as it is being handled.
class InProgress {
 public:
  explicit InProgress(std::atomic<std::size_t>& counter) : counter_(counter) { ++counter_; }
  ~InProgress() { --counter_; }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;

 private:
  std::atomic<std::size_t>& counter_;
};

// OpenSSL's set-up for Poco, held while a TLS listener may run.
struct SslLibrary {
  SslLibrary() { net::initializeSSL(); }
  ~SslLibrary() { net::uninitializeSSL(); }
  SslLibrary(const SslLibrary&) = delete;
  SslLibrary& operator=(const SslLibrary&) = delete;
};

void SendText(net::HTTPServerResponse& response, net::HTTPResponse::HTTPStatus status,
              const std::string& contentType, std::string_view body) {
  response.setStatusAndReason(status);
  response.setContentType(contentType);
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.setContentLength(static_cast<std::streamsize>(body.size()));
  response.send() << body << std::flush;
}

void SendJson(net::HTTPServerResponse& response, net::HTTPResponse::HTTPStatus status,
              const std::string& body) {
  response.set("Cache-Control", "no-store");
  SendText(response, status, "application/json; charset=utf-8", body);
}

// Texts from handlers and database clients are not always valid UTF-8: replace what is not, rather
// than fail the answer after its handler has run.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ErrorBody(const std::string& kind, const std::string& message) {
  return Dump(json{{"error", kind}, {"message", message}});
}

// Reads a stream to its end if it holds at most `limit` bytes; nullopt when it is longer.
std::optional<std::string> ReadAtMost(std::istream& in, std::size_t limit) {
  std::string body;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    body.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (body.size() > limit) return std::nullopt;
  }
  return body;
}

// Reads a request body of at most `limit` bytes; nullopt when it is longer.
std::optional<std::string> ReadBody(net::HTTPServerRequest& request, std::size_t limit) {
  if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(limit)) {
    return std::nullopt;
  }
  return ReadAtMost(request.stream(), limit);
}

// Reads on and drops at most `limit` bytes of a stream, or until it ends or fails.
void DiscardAtMost(std::istream& in, std::size_t limit) {
  char buffer[8192];
  std::size_t discarded = 0;
  while (discarded < limit && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
    discarded += static_cast<std::size_t>(in.gcount());
  }
}

// Answers an upload whose body is left unread at least in part, and closes its connection. The
// answer goes out first; then the rest of the body is read and dropped, up to a limit, because a
// client still sending would otherwise meet a reset connection instead of reading the answer.
void AnswerUnread(net::HTTPServerRequest& request, net::HTTPServerResponse& response,
                  net::HTTPResponse::HTTPStatus status, const std::string& body) {
  response.setKeepAlive(false);
  SendJson(response, status, body);
  try {
    DiscardAtMost(request.stream(), kUnreadBodyDiscardLimit);
  } catch (const std::exception&) {
    // The client is gone or stalled: the connection closes either way.
  }
}

// Storing a received file failed on the server's side (not the client's fault).
class EStoreError : public EUniGUIError {
 public:
  using EUniGUIError::EUniGUIError;
};

// The files of one upload request, each streamed into a new file of the session's cache folder.
// Those still where they were written are deleted with this object, or by DeleteAll.
class ReceivedUpload {
 public:
  ReceivedUpload(fs::path folder, SessionSlot& slot) : folder_(std::move(folder)), slot_(slot) {}
  ~ReceivedUpload() { DeleteAll(); }
  ReceivedUpload(const ReceivedUpload&) = delete;
  ReceivedUpload& operator=(const ReceivedUpload&) = delete;

  const std::vector<TReceivedFile>& Files() const noexcept { return files_; }

  // Ends the file being written, if any, and starts the next; returns the sink for its content.
  // Throws EStoreError when a file cannot be made or written.
  TMultipartParts::TSink StartFile(std::string contentType) {
    FinishFile();
    const fs::path path = folder_ / ("upload-" + RandomHex(16));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw EStoreError("Cannot create " + path.string() + ": " + std::strerror(errno));
    files_.push_back({path, std::move(contentType)});  // from now on deleted with the upload
    openFd_ = fd;
    return [this](std::string_view piece) { Write(piece); };
  }

  // Closes the file being written, if any.
  void FinishFile() {
    if (openFd_ < 0) return;
    if (::close(std::exchange(openFd_, -1)) != 0) {
      throw EStoreError("Cannot write " + files_.back().Path.string() + ": " + std::strerror(errno));
    }
  }

  void DeleteAll() noexcept {
    if (openFd_ >= 0) ::close(std::exchange(openFd_, -1));
    for (const TReceivedFile& file : files_) {
      std::error_code ignored;  // moved away by its control, or never fully made
      fs::remove(file.Path, ignored);
    }
    files_.clear();
  }

 private:
  void Write(std::string_view piece) {
    for (std::size_t written = 0; written < piece.size();) {
      const ssize_t n = ::write(openFd_, piece.data() + written, piece.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw EStoreError("Cannot write " + files_.back().Path.string() + ": " + std::strerror(errno));
      written += static_cast<std::size_t>(n);
    }
    sinceTouch_ += piece.size();
    if (sinceTouch_ >= kUploadTouchInterval) {
      slot_.Touch();
      sinceTouch_ = 0;
    }
  }

  fs::path folder_;
  SessionSlot& slot_;
  std::vector<TReceivedFile> files_;
  int openFd_ = -1;
  std::size_t sinceTouch_ = 0;
};

TClientEvent ParseEvent(const json& body, std::int64_t& seq) {
  TClientEvent event;
  event.Form = body.at("form").get<std::string>();
  event.Control = body.at("control").get<std::string>();
  event.Event = body.at("event").get<std::string>();
  seq = body.at("seq").get<std::int64_t>();
  if (const auto params = body.find("params"); params != body.end()) {
    event.Params = params->get<std::vector<std::string>>();
  }
  if (const auto values = body.find("values"); values != body.end()) {
    event.Values = values->get<std::map<std::string, std::string>>();
  }
  return event;
}

class RouteHandler : public net::HTTPRequestHandler {
 public:
  enum class Route {
    Root,
    Page,
    Asset,
    StartSession,
    Event,
    Upload,
    LengthRequired,
    NotFound,
    MethodNotAllowed
  };

  RouteHandler(ServerState& state, Route route, const webassets::TWebAsset* asset, bool keepAlive)
      : state_(state), route_(route), asset_(asset), keepAlive_(keepAlive) {}

  void handleRequest(net::HTTPServerRequest& request, net::HTTPServerResponse& response) override {
    const bool bodyPending = request.getChunkedTransferEncoding() ||
                             (request.hasContentLength() && request.getContentLength64() > 0);
    const bool readsBody = route_ == Route::StartSession || route_ == Route::Event || route_ == Route::Upload;
    // A body left unread would be parsed as the next request: close instead.
    response.setKeepAlive(keepAlive_ && request.getKeepAlive() && (readsBody || !bodyPending));
    try {
      Dispatch(request, response);
    } catch (const std::exception& error) {
      if (!response.sent()) {
        response.setKeepAlive(false);
        SendJson(response, net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, ErrorBody("server", error.what()));
      }
    }
  }

 private:
  void Dispatch(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
    switch (route_) {
      case Route::Root:
        response.set("Location", "/m");
        SendText(response, net::HTTPResponse::HTTP_FOUND, "text/plain; charset=utf-8", "See /m\n");
        return;
      case Route::Page: {
        response.set("Cache-Control", "no-cache");
        response.set("Content-Security-Policy",
                     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
                     "media-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
        SendText(response, net::HTTPResponse::HTTP_OK, "text/html; charset=utf-8", state_.page);
        return;
      }
      case Route::Asset:
        SendText(response, net::HTTPResponse::HTTP_OK, std::string(asset_->ContentType), asset_->Bytes);
        return;
      case Route::StartSession:
        StartSession(request, response);
        return;
      case Route::Event:
        HandleEvent(request, response);
        return;
      case Route::Upload:
        HandleUpload(request, response);
        return;
      case Route::LengthRequired:
        response.setKeepAlive(false);
        SendJson(response, net::HTTPResponse::HTTP_LENGTH_REQUIRED,
                 ErrorBody("length", "A request body needs a Content-Length or chunked encoding"));
        return;
      case Route::MethodNotAllowed:
        SendJson(response, net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED,
                 ErrorBody("method", "Method not allowed"));
        return;
      case Route::NotFound:
        SendJson(response, net::HTTPResponse::HTTP_NOT_FOUND, ErrorBody("notFound", "Not found"));
        return;
    }
  }

  json PageSettings() const {
    const ServerSettings& s = state_.settings;
    return {{"title", s.title},
            {"ajaxTimeout", s.ajaxTimeout},
            {"errorMessage", s.errorMessage},
            {"retryMessage", s.retryMessage},
            {"reportAjaxErrors", s.reportAjaxErrors},
            {"reportRefusals", s.reportRefusals}};
  }

  void StartSession(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
    if (!ReadBody(request, kMaxEventBody)) {
      response.setKeepAlive(false);
      SendJson(response, net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE,
               ErrorBody("tooLarge", "Request too large"));
      return;
    }
    auto slot = std::make_shared<SessionSlot>();
    slot->cacheFolder = state_.settings.tempFolder / RandomHex(16) / "";
    fs::create_directories(slot->cacheFolder);
    slot->session = std::make_unique<TUniGUISession>(state_.mainModule, state_.mainForm,
                                                     state_.settings.title, slot->cacheFolder);
    json answer = PageSettings();
    try {
      answer.update(slot->session->Start());
    } catch (const std::exception& error) {
      // No module, no form: the user reads why (e.g. the database client's message).
      EndSession(*slot);
      answer["error"] = "start";
      answer["message"] = error.what();
      SendJson(response, net::HTTPResponse::HTTP_OK, Dump(answer));
      return;
    }
    const std::string id = RandomHex(16);
    slot->Touch();
    state_.sessions.Add(id, slot);
    response.set(kSessionHeader, id);
    SendJson(response, net::HTTPResponse::HTTP_OK, Dump(answer));
  }

  void HandleEvent(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
    const auto body = ReadBody(request, kMaxEventBody);
    if (!body) {
      response.setKeepAlive(false);
      SendJson(response, net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE,
               ErrorBody("tooLarge", "Request too large"));
      return;
    }
    TClientEvent event;
    std::int64_t seq = 0;
    try {
      event = ParseEvent(json::parse(*body), seq);
    } catch (const json::exception& error) {
      SendJson(response, net::HTTPResponse::HTTP_BAD_REQUEST,
               ErrorBody("badRequest", std::string("Malformed event: ") + error.what()));
      return;
    }
    const auto slot = state_.sessions.Find(request.get(kSessionHeader, ""));
    if (slot == nullptr) {
      SendJson(response, net::HTTPResponse::HTTP_GONE, ErrorBody("session", kSessionEndedMessage));
      return;
    }
    const InProgress counted(state_.eventsInProgress);
    const Outcome outcome = RunLocked(*slot, seq, [&] { return slot->session->HandleEvent(event); });
    SendJson(response, outcome.status, outcome.body);
  }

  // An event that brings files: multipart/form-data with the part "event" (the JSON of /m/event)
  // first, then one part per file. Once the event part is in, its target is checked, so nothing is
  // stored for an event that would be refused, and files beyond its control's limit are refused as
  // they begin. The files are streamed into the session's cache folder outside the session's lock,
  // so a long transfer does not hold up the session's other requests.
  void HandleUpload(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
    const InProgress counted(state_.eventsInProgress);
    const auto slot = state_.sessions.Find(request.get(kSessionHeader, ""));
    if (slot == nullptr) {
      AnswerUnread(request, response, net::HTTPResponse::HTTP_GONE,
                   ErrorBody("session", kSessionEndedMessage));
      return;
    }
    std::string boundary;
    try {
      const net::MediaType type(request.getContentType());
      if (type.matches("multipart", "form-data") && type.hasParameter("boundary")) {
        boundary = type.getParameter("boundary");
      }
    } catch (const Poco::Exception&) {
    }
    if (boundary.empty()) {
      AnswerUnread(request, response, net::HTTPResponse::HTTP_BAD_REQUEST,
                   ErrorBody("badRequest", "An upload must be multipart/form-data with a boundary"));
      return;
    }

    slot->Touch();
    ReceivedUpload upload(slot->cacheFolder, *slot);
    std::optional<std::string> eventText;
    std::optional<TClientEvent> event;
    std::int64_t seq = 0;
    TUniGUISession::TFileAllowance allowance;
    // Called when the event part has ended: parses it and checks its target before any file.
    const auto checkEvent = [&] {
      if (!eventText || event) return;
      event = ParseEventText(*eventText, seq);
      if (auto refusal = CheckFileTarget(*slot, seq, *event, allowance))
        throw StopReading{std::move(*refusal)};
    };
    try {
      TMultipartParts parts(request.stream(), boundary);
      parts.Read([&](const TMultipartPartHeader& header) -> TMultipartParts::TSink {
        upload.FinishFile();
        checkEvent();
        if (header.HasFileName) {
          if (!event) throw EUniGUIError("a file comes before the part \"event\"");
          if (upload.Files().size() >= allowance.MaxFiles) {
            throw StopReading{
                RunLocked(*slot, seq, [&]() -> json { throw ERefused(allowance.TooManyText); })};
          }
          return upload.StartFile(header.ContentType.empty() ? "application/octet-stream"
                                                             : header.ContentType);
        }
        if (header.Name != "event" || eventText) return nullptr;  // other fields are not ours
        eventText.emplace();
        return [&eventText](std::string_view piece) {
          if (eventText->size() + piece.size() > kMaxEventBody)
            throw EUniGUIError("The event part is too large");
          eventText->append(piece);
        };
      });
      upload.FinishFile();
      if (!eventText) throw StopReading{BadEvent("it has no part \"event\"")};
      if (!event) event = ParseEventText(*eventText, seq);
    } catch (StopReading& stop) {
      // The rest of the body, if any, stays unread: the connection cannot be used again.
      upload.DeleteAll();
      AnswerUnread(request, response, stop.outcome.status, stop.outcome.body);
      return;
    } catch (const std::exception& error) {
      // Where the body stopped being read is unknown: the connection cannot be used again.
      upload.DeleteAll();
      if (slot->ended) {
        AnswerUnread(request, response, net::HTTPResponse::HTTP_GONE,
                     ErrorBody("session", kSessionEndedMessage));
      } else if (dynamic_cast<const EStoreError*>(&error) != nullptr) {
        AnswerUnread(request, response, net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
                     ErrorBody("server", std::string("The upload could not be stored: ") + error.what()));
      } else {
        AnswerUnread(request, response, net::HTTPResponse::HTTP_BAD_REQUEST,
                     ErrorBody("badRequest", std::string("Malformed upload: ") + error.what()));
      }
      return;
    }

    // Checked again in the session's turn: the session may have changed while the files arrived.
    const Outcome outcome =
        RunLocked(*slot, seq, [&] { return slot->session->HandleFileEvent(*event, upload.Files()); });
    // Files of a refused, replayed or stale request are not kept; taken files have moved on.
    upload.DeleteAll();
    SendJson(response, outcome.status, outcome.body);
  }

  struct Outcome {
    net::HTTPResponse::HTTPStatus status;
    std::string body;
  };

  // Ends the reading of an upload early with the answer to give.
  struct StopReading {
    Outcome outcome;
  };

  static Outcome BadEvent(const std::string& why) {
    return {net::HTTPResponse::HTTP_BAD_REQUEST, ErrorBody("badRequest", "Malformed event: " + why)};
  }

  // The upload's event part; throws StopReading with a 400 when it is malformed.
  static TClientEvent ParseEventText(const std::string& text, std::int64_t& seq) {
    try {
      return ParseEvent(json::parse(text), seq);
    } catch (const json::exception& error) {
      throw StopReading{BadEvent(error.what())};
    }
  }

  // The answer for a request of `seq` that needs no handler, if any: the session ended, the request
  // is a retry of the one last handled (its answer again) or it was overtaken. Needs slot.lock held.
  static std::optional<Outcome> Settled(const SessionSlot& slot, std::int64_t seq) {
    if (slot.ended) return Outcome{net::HTTPResponse::HTTP_GONE, ErrorBody("session", kSessionEndedMessage)};
    if (seq == slot.lastSeq && !slot.lastAnswer.empty())
      return Outcome{net::HTTPResponse::HTTP_OK, slot.lastAnswer};
    if (seq <= slot.lastSeq) {
      return Outcome{net::HTTPResponse::HTTP_CONFLICT,
                     ErrorBody("stale", "This request was overtaken by a later one")};
    }
    return std::nullopt;
  }

  // Stores the answer to the request of `seq` for its retries. Needs slot.lock held.
  static Outcome Record(SessionSlot& slot, std::int64_t seq, json answer) {
    answer["seq"] = seq;
    slot.lastSeq = seq;
    slot.lastAnswer = Dump(answer);
    slot.Touch();
    return {net::HTTPResponse::HTTP_OK, slot.lastAnswer};
  }

  // The session's turn for one request with sequence number `seq`: ended sessions, replays of the
  // request last handled and stale requests are answered without running `handle`.
  template <class Handle>
  Outcome RunLocked(SessionSlot& slot, std::int64_t seq, Handle handle) {
    slot.Touch();
    std::lock_guard guard(slot.lock);
    if (auto settled = Settled(slot, seq)) return std::move(*settled);
    json answer;
    try {
      answer = handle();
    } catch (const ERefused& refused) {
      answer = json{{"refused", refused.what()}};
    }
    return Record(slot, seq, std::move(answer));
  }

  // Before an upload's files arrive: its answer when it is settled or refused, which is then stored
  // as a handled event's would be; otherwise nullopt with `allowance` set.
  static std::optional<Outcome> CheckFileTarget(SessionSlot& slot, std::int64_t seq,
                                                const TClientEvent& event,
                                                TUniGUISession::TFileAllowance& allowance) {
    slot.Touch();
    std::lock_guard guard(slot.lock);
    if (auto settled = Settled(slot, seq)) return settled;
    try {
      allowance = slot.session->FileAllowance(event);
      return std::nullopt;
    } catch (const ERefused& refused) {
      return Record(slot, seq, json{{"refused", refused.what()}});
    }
  }

  ServerState& state_;
  Route route_;
  const webassets::TWebAsset* asset_;  // the file of Route::Asset
  bool keepAlive_;
};

// All routes of the server, in one place.
class RouteFactory : public net::HTTPRequestHandlerFactory {
 public:
  explicit RouteFactory(ServerState& state) : state_(state) {}

  net::HTTPRequestHandler* createRequestHandler(const net::HTTPServerRequest& request) override {
    using Route = RouteHandler::Route;
    const std::string& method = request.getMethod();
    std::string path = request.getURI();
    path = path.substr(0, path.find_first_of("?#"));
    const bool get = method == net::HTTPRequest::HTTP_GET || method == net::HTTPRequest::HTTP_HEAD;
    const bool post = method == net::HTTPRequest::HTTP_POST;

    Route route = Route::NotFound;
    const webassets::TWebAsset* asset = nullptr;
    if (post && !request.hasContentLength() && !request.getChunkedTransferEncoding()) {
      route = Route::LengthRequired;
    } else if (path == "/") {
      route = get ? Route::Root : Route::MethodNotAllowed;
    } else if (path == "/m" || path == "/m/") {
      route = get ? Route::Page : Route::MethodNotAllowed;
    } else if (path.starts_with("/m/") && (asset = webassets::Find(path.substr(3))) != nullptr) {
      route = get ? Route::Asset : Route::MethodNotAllowed;
    } else if (path == "/m/session") {
      route = post ? Route::StartSession : Route::MethodNotAllowed;
    } else if (path == "/m/event") {
      route = post ? Route::Event : Route::MethodNotAllowed;
    } else if (path == "/m/upload") {
      route = post ? Route::Upload : Route::MethodNotAllowed;
    }
    return std::make_unique<RouteHandler>(state_, route, asset, KeepAlive(request)).release();
  }

  // Closes every open connection of the server (their threads then end).
  void StopConnections() { serverStopped.notify(this, true); }

 private:
  bool KeepAlive(const net::HTTPServerRequest& request) {
    const ServerSettings& s = state_.settings;
    if (!s.keepAlive) return false;
    if (state_.connections.Count() > static_cast<std::size_t>(s.maxPoolSize)) return false;
    // HTTPServerConnection hands us its request implementation, which knows the connection's socket.
    const auto* impl = dynamic_cast<const net::HTTPServerRequestImpl*>(&request);
    if (impl == nullptr) return true;
    const void* socket = const_cast<net::HTTPServerRequestImpl*>(impl)->socket().impl();
    return state_.connections.RequestAge(socket) <= std::chrono::seconds(s.maxAliveSecs);
  }

  ServerState& state_;
};

}  // namespace

// ---- the running server ----

class TUniGUIServerModule::TServer {
 public:
  TServer(ServerSettings settings, TUniGUISession::TMainModuleFactory mainModule,
          TUniGUISession::TFormFactory mainForm, const std::string& bindAddress, std::uint16_t port, bool ssl,
          std::uint16_t sslPort, const fs::path& rootCert, const fs::path& cert, const fs::path& key)
      : state_(std::move(settings), std::move(mainModule), std::move(mainForm)),
        threads_(8, kMaxThreads, 60) {
    routes_ = Poco::makeShared<RouteFactory>(state_);
    params_ = Poco::makeAuto<net::HTTPServerParams>();
    params_->setKeepAlive(state_.settings.keepAlive);
    params_->setKeepAliveTimeout(Poco::Timespan(std::max(1, state_.settings.maxAliveSecs), 0));
    params_->setMaxKeepAliveRequests(0);
    params_->setMaxThreads(kMaxThreads);
    params_->setMaxQueued(kMaxQueuedConnections);
    params_->setServerName(state_.settings.title);

    // Certificates first: a missing file is named before any port is taken.
    net::Context::Ptr context;
    if (ssl) {
      CheckPemFile(rootCert, false);
      CheckPemFile(cert, false);
      CheckPemFile(key, true);
      sslLibrary_.emplace();
      net::Context::Params contextParams;
      contextParams.privateKeyFile = key.string();
      contextParams.certificateFile = cert.string();
      contextParams.caLocation = rootCert.string();
      contextParams.verificationMode = net::Context::VERIFY_NONE;
      contextParams.loadDefaultCAs = false;
      contextParams.cipherList = kCipherList;
      try {
        context = Poco::makeAuto<net::Context>(net::Context::TLS_SERVER_USE, contextParams);
        context->requireMinimumProtocol(net::Context::PROTO_TLSV1_2);
        context->preferServerCiphers();
      } catch (const Poco::Exception& error) {
        throw EListenError("Cannot use TLS certificate " + cert.string() + " with key " + key.string() +
                           ": " + error.displayText());
      }
    }

    plain_ = Listen(bindAddress, port, "HTTP", plainPort_, [](const net::SocketAddress& address) {
      net::ServerSocket socket;
      socket.bind(address, true, false);
      socket.listen(128);
      return net::ServerSocket(socket);
    });
    if (ssl) {
      secure_ =
          Listen(bindAddress, sslPort, "HTTPS", securePort_, [&context](const net::SocketAddress& address) {
            net::SecureServerSocket socket(context);
            socket.bind(address, true, false);
            socket.listen(128);
            return net::ServerSocket(socket);
          });
    }
  }

  ~TServer() { Stop(); }

  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    // Each listener takes a poll interval to stop: stop both at once.
    std::thread stopSecure([this] {
      if (secure_) secure_->stop();
    });
    if (plain_) plain_->stop();
    stopSecure.join();
    routes_->StopConnections();
    threads_.joinAll();
    plain_.reset();
    secure_.reset();
    state_.sessions.EndAll();
  }

  std::uint16_t PlainPort() const { return plain_ ? plainPort_ : 0; }
  std::uint16_t SecurePort() const { return secure_ ? securePort_ : 0; }
  std::size_t SessionCount() const { return state_.sessions.Count(); }
  std::size_t EventsInProgress() const { return state_.eventsInProgress; }

 private:
  template <class MakeSocket>
  // Starts serving on `port` (0: any free port) and stores the port taken in `boundPort`.
  std::unique_ptr<net::TCPServer> Listen(const std::string& bindAddress, std::uint16_t port, const char* kind,
                                         std::uint16_t& boundPort, MakeSocket makeSocket) {
    net::ServerSocket socket;
    try {
      socket = makeSocket(net::SocketAddress(bindAddress, port));
    } catch (const Poco::Exception& error) {
      throw EListenError(std::string("Cannot listen for ") + kind + " on port " + std::to_string(port) +
                         " (" + bindAddress + "): " + error.displayText());
    }
    boundPort = socket.address().port();
    net::TCPServerConnectionFactory::Ptr connections =
        Poco::makeShared<ConnectionFactory>(params_, net::HTTPRequestHandlerFactory::Ptr(routes_),
                                            state_.connections, state_.settings.maxAliveSecs);
    auto server = std::make_unique<net::TCPServer>(connections, threads_, socket, params_);
    server->start();
    return server;
  }

  ServerState state_;
  std::optional<SslLibrary> sslLibrary_;
  Poco::ThreadPool threads_;
  Poco::SharedPtr<RouteFactory> routes_;
  net::HTTPServerParams::Ptr params_;
  std::unique_ptr<net::TCPServer> plain_;
  std::unique_ptr<net::TCPServer> secure_;
  std::uint16_t plainPort_ = 0;
  std::uint16_t securePort_ = 0;
  bool stopped_ = false;
};

// ---- the server module ----

TUniGUIServerModule::TUniGUIServerModule() = default;

TUniGUIServerModule::~TUniGUIServerModule() { Stop(); }

std::uint16_t TUniGUIServerModule::BoundPort() const noexcept { return server_ ? server_->PlainPort() : 0; }

std::uint16_t TUniGUIServerModule::BoundSSLPort() const noexcept {
  return server_ ? server_->SecurePort() : 0;
}

std::size_t TUniGUIServerModule::SessionCount() const { return server_ ? server_->SessionCount() : 0; }

std::size_t TUniGUIServerModule::EventRequestsInProgress() const {
  return server_ ? server_->EventsInProgress() : 0;
}

void TUniGUIServerModule::Stop() {
  if (server_) server_->Stop();
  server_.reset();
}

void TUniGUIServerModule::InitServerModule(TUniGUIServerModule& AServerModule) {
  if (registryForInit_ == nullptr) {
    throw std::logic_error("InitServerModule may only be called from FirstInit");
  }
  AServerModule.mainModuleClass_ = registryForInit_->MainModuleClass();
  AServerModule.phoneMainFormClass_ = registryForInit_->PhoneMainFormClass();
  AServerModule.startPath_ = ExecutableFolder();
}

void TUniGUIServerModule::Launch(const TUniGUIRegistry& registry, const TServerOverrides& overrides) {
  registryForInit_ = &registry;
  try {
    FirstInit();
  } catch (...) {
    registryForInit_ = nullptr;
    throw;
  }
  registryForInit_ = nullptr;
  if (!mainModuleClass_ || !phoneMainFormClass_) {
    throw std::logic_error(
        "No main module class or phone main form registered: FirstInit must call InitServerModule after "
        "RegisterMainModuleClass and RegisterAppFormClass");
  }

  if (overrides.ProgramFolder) startPath_ = *overrides.ProgramFolder / "";
  if (overrides.Port) Port = *overrides.Port;
  if (overrides.SSLPort) SSL.SSLPort = *overrides.SSLPort;
  if (overrides.SessionTimeout) SessionTimeout = *overrides.SessionTimeout;
  if (overrides.SessionTimeoutCheck) SessionTimeoutCheck = *overrides.SessionTimeoutCheck;

  ServerSettings settings;
  settings.title = Title;
  settings.tempFolder = SettingPath(startPath_, TempFolder);
  settings.sessionTimeout = std::chrono::milliseconds(SessionTimeout);
  settings.sweepInterval = std::chrono::milliseconds(std::max<std::int64_t>(1, SessionTimeoutCheck));
  settings.ajaxTimeout = AjaxTimeout;
  settings.maxAliveSecs = HTTPServerOptions.MaxAliveSecs;
  settings.keepAlive = HTTPServerOptions.KeepAlive;
  settings.maxPoolSize = HTTPServerOptions.MaxPoolSize;
  settings.reportAjaxErrors = !SuppressErrors.contains(TUniErrorKind::errAjax);
  settings.reportRefusals = !SuppressErrors.contains(TUniErrorKind::errObjectNotFound);
  settings.errorMessage = ConnectionFailureRecovery.ErrorMessage;
  settings.retryMessage = ConnectionFailureRecovery.RetryMessage;

  // Port 0 asks for any free port, so two zeros still mean two listeners.
  const bool ssl = SSL.Enabled && (SSL.SSLPort != Port || Port == 0);
  server_ = std::make_unique<TServer>(
      std::move(settings), mainModuleClass_, phoneMainFormClass_, overrides.BindAddress, Port, ssl,
      SSL.SSLPort, SettingPath(startPath_, SSL.SSLOptions.RootCertFile),
      SettingPath(startPath_, SSL.SSLOptions.CertFile), SettingPath(startPath_, SSL.SSLOptions.KeyFile));
}

}  // namespace ui
