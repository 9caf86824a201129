// The server under a flood, with the open-file limit at 1024: 1,500 scripted page loads, then 400
// connections that send their headers one byte a second and 400 that connect and stay silent, all
// from one address, held open. Meanwhile it times what other users meet: a phone that logged in
// before records a drive (goal: 2 s), a phone arriving meanwhile sees the login form or the busy
// page (goal: 2 s), and the page itself from another address (goal: 1 s).
//
// The server is the program's own server module with its embedded database and a vision stand-in,
// in a child process whose only limit is 1024 open files; this process is the clients.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Sqlite.h"
#include "tests/support/RawClient.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TestCertificate.h"
#include "tools/vision-standin/VisionStandin.h"
#include "webapp/ServerModule.h"
#include "webapp/inventory/EmbeddedInventory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using labelkite::test::RawClient;
using nlohmann::json;

constexpr rlim_t kOpenFileLimit = 1024;
constexpr int kPageLoads = 1500;
constexpr int kSlowHeaderConnections = 400;
constexpr int kIdleConnections = 400;
constexpr const char* kFlooder = "127.0.0.1";
constexpr const char* kLoggedInPhone = "127.0.0.2";
constexpr const char* kArrivingPhone = "127.0.0.3";
constexpr const char* kOtherReader = "127.0.0.4";
constexpr const char* kEmail = "ann@example.com";
constexpr const char* kPassword = "secret";
constexpr int kJobNo = 517;

// ---- the server, in the child ----

void Seed(const fs::path& folder) {
  {
    db::Connection connection;  // creates the file with the inventory's schema
    connection.ProviderName = std::string(db::kSqliteProvider);
    connection.Database = "Scrapvault_old";
    connection.DataFolder = folder;
    connection.Embedded = inventory::EmbeddedInventory();
    connection.SetConnected(true);
  }
  labelkite::test::SqliteFile file(db::EmbeddedDatabasePath(folder, "Scrapvault_old"));
  file.Exec(
      std::string("INSERT INTO Respperson (respperson_id, respperson_name, emp_id, E_Email, Passwor) ") +
      "VALUES (12, 'Ann', 'Active', '" + kEmail + "', '" + kPassword + "')");
  file.Exec("INSERT INTO jobs VALUES (" + std::to_string(kJobNo) + ")");
}

// Serves until `commands` closes; writes the plain port to `report` once it listens.
[[noreturn]] void RunServer(const fs::path& folder, int report, int commands) {
  int status = EXIT_SUCCESS;
  try {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = kOpenFileLimit;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("cannot set the open-file limit");
    labelkite::test::WriteSelfSignedCertificate(folder);
    Seed(folder);

    visionstandin::VisionStandin vision(0, visionstandin::Recording::Off);
    vision.setReplyFunction(visionstandin::AnswerFromSamples);
    MainModuleDeployment deployment = MainModuleDeployment::Compiled();
    deployment.DbProvider = std::string(db::kSqliteProvider);
    deployment.DataFolder = folder;
    deployment.ImageFolder = folder / "HDDImage" / "";
    deployment.Vision.origin = vision.origin();
    ui::TServerOverrides overrides;
    overrides.ProgramFolder = folder;
    overrides.Port = 0;
    overrides.SSLPort = 0;
    overrides.BindAddress = "127.0.0.1";
    const auto server = ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(deployment), overrides);

    const std::string port = std::to_string(server->BoundPort()) + "\n";
    if (::write(report, port.data(), port.size()) != static_cast<ssize_t>(port.size())) {
      throw std::runtime_error("cannot report the port");
    }
    char ignored = 0;
    while (::read(commands, &ignored, 1) > 0) {
    }
    server->Stop();
  } catch (const std::exception& error) {
    std::cerr << "bench_flood server: " << error.what() << '\n';
    status = EXIT_FAILURE;
  }
  std::_Exit(status);
}

// ---- the clients ----

std::string RandomHex() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) text += kHex[random() % 16];
  return text;
}

struct Answer {
  int status = 0;
  std::string headers;
  std::string body;
};

Answer Parse(const std::string& text) {
  Answer answer;
  const auto headerEnd = text.find("\r\n\r\n");
  answer.status = std::stoi(text.substr(text.find(' ') + 1, 3));
  answer.headers = text.substr(0, headerEnd);
  answer.body = text.substr(headerEnd + 4);
  return answer;
}

std::string HeaderValue(const Answer& answer, const std::string& name) {
  const auto at = answer.headers.find(name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 2;
  return answer.headers.substr(start, answer.headers.find("\r\n", start) - start);
}

// One request on a new connection from `from`; `extraHeaders` end in CRLF each.
Answer Exchange(std::uint16_t port, const std::string& from, const std::string& method,
                const std::string& path, const std::string& extraHeaders = "", const std::string& body = "") {
  RawClient client(port, from);
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\n" + extraHeaders + "Connection: close\r\n";
  if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!client.Send(request)) throw std::runtime_error("the server closed the connection to " + path);
  return Parse(client.ReadAnswer());
}

Answer StartSession(std::uint16_t port, const std::string& from) {
  return Exchange(port, from, "POST", "/m/session",
                  "Content-Type: application/json\r\nX-Labelkite-Start: " + RandomHex() + "\r\n", "{}");
}

class Phone {
 public:
  Phone(std::uint16_t port, std::string from) : port_(port), from_(std::move(from)) {}

  // The page load: the page, then a session. True when it got one, false when the server was busy.
  bool Load() {
    if (Exchange(port_, from_, "GET", "/m").status != 200) throw std::runtime_error("GET /m failed");
    const Answer started = StartSession(port_, from_);
    if (started.status == 503) return false;
    if (started.status != 200) throw std::runtime_error("session start: " + started.body);
    session_ = HeaderValue(started, "X-Labelkite-Session");
    if (session_.empty() || !json::parse(started.body).at("forms").contains("MainmForm")) {
      throw std::runtime_error("session start without the login form: " + started.body);
    }
    return true;
  }

  json Event(const std::string& form, const std::string& control, const json& values) {
    const json event{{"form", form},     {"control", control}, {"event", "click"}, {"params", json::array()},
                     {"values", values}, {"seq", ++seq_}};
    return Checked(Exchange(port_, from_, "POST", "/m/event", Headers("application/json"), event.dump()));
  }

  json Upload(const std::string& form, const std::string& control, const std::string& photo) {
    const json event{{"form", form},
                     {"control", control},
                     {"event", "upload"},
                     {"params", json::array()},
                     {"values", json::object()},
                     {"seq", ++seq_}};
    const std::string boundary = "flood" + RandomHex();
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\n" +
                             event.dump() + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"label.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n" +
                             photo + "\r\n--" + boundary + "--\r\n";
    return Checked(Exchange(port_, from_, "POST", "/m/upload",
                            Headers("multipart/form-data; boundary=" + boundary), body));
  }

 private:
  std::string Headers(const std::string& contentType) const {
    return "Content-Type: " + contentType + "\r\nX-Labelkite-Session: " + session_ + "\r\n";
  }
  static json Checked(const Answer& answer) {
    if (answer.status != 200)
      throw std::runtime_error("answer " + std::to_string(answer.status) + ": " + answer.body);
    return json::parse(answer.body);
  }

  std::uint16_t port_;
  std::string from_;
  std::string session_;
  std::int64_t seq_ = 0;
};

// Connections from the flooder held open: slow ones trickle their request line a byte a second, idle
// ones send nothing. Those the server closes at once (over a cap) stay closed.
class HeldConnections {
 public:
  explicit HeldConnections(std::uint16_t port) {
    for (int i = 0; i < kSlowHeaderConnections + kIdleConnections; ++i) {
      try {
        auto client = std::make_unique<RawClient>(port, kFlooder);
        if (i < kSlowHeaderConnections) client->Send("G");
        (i < kSlowHeaderConnections ? slow_ : idle_).push_back(std::move(client));
      } catch (const std::exception&) {
        ++refusedAtConnect_;  // the listen queue itself is full: a cap at work too
      }
    }
    trickler_ = std::thread([this] {
      const std::string line = "ET /m HTTP/1.1\r\nHost: x\r\n";
      for (std::size_t at = 0; !stop_; at = (at + 1) % line.size()) {
        for (auto& client : slow_) client->Send(std::string_view(line).substr(at, 1));
        for (int tick = 0; tick < 10 && !stop_; ++tick)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~HeldConnections() {
    stop_ = true;
    trickler_.join();
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  int RefusedAtConnect() const { return refusedAtConnect_; }

 private:
  std::vector<std::unique_ptr<RawClient>> slow_;
  std::vector<std::unique_ptr<RawClient>> idle_;
  int refusedAtConnect_ = 0;
  std::atomic<bool> stop_{false};
  std::thread trickler_;
};

template <class Work>
double Seconds(Work&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RunClients(std::uint16_t port) {
  const std::string photo = ReadFile(LABELKITE_SAMPLE_PHOTO);

  // A phone that logged in before, with the upload page open.
  Phone loggedIn(port, kLoggedInPhone);
  if (!loggedIn.Load()) throw std::runtime_error("the first phone found the server busy");
  loggedIn.Event("MainmForm", "btnLogin",
                 {{"UniEUserName", kEmail}, {"UniEPassword", kPassword}, {"nbTab", "0"}});
  loggedIn.Event("MainmForm", "btnValidate", {{"UnimJobNo", std::to_string(kJobNo)}, {"nbTab", "1"}});
  loggedIn.Event("MainmForm", "btnUpload", {{"nbTab", "2"}});

  // 1,500 page loads from one address, eight at a time.
  std::atomic<int> admitted{0};
  std::atomic<int> busy{0};
  std::atomic<int> next{0};
  const double floodSeconds = Seconds([&] {
    std::vector<std::thread> loaders;
    for (int t = 0; t < 8; ++t) {
      loaders.emplace_back([&] {
        while (next++ < kPageLoads) (Phone(port, kFlooder).Load() ? admitted : busy)++;
      });
    }
    for (auto& loader : loaders) loader.join();
  });

  const HeldConnections held(port);

  json recorded;
  const double recordSeconds =
      Seconds([&] { recorded = loggedIn.Upload("frmCUpload", "UnimFileUploadButton1", photo); });
  bool arrivingGotSession = false;
  const double arrivingSeconds = Seconds([&] { arrivingGotSession = Phone(port, kArrivingPhone).Load(); });
  int pageStatus = 0;
  const double pageSeconds = Seconds([&] { pageStatus = Exchange(port, kOtherReader, "GET", "/m").status; });

  const std::string message =
      recorded.at("messages").empty() ? "" : recorded.at("messages").at(0).get<std::string>();
  const bool wasRecorded = message.starts_with("Job Recorded: ");
  std::printf("open-file limit of the server        %d\n", static_cast<int>(kOpenFileLimit));
  std::printf("page loads                           %d in %.2f s: %d got a session, %d the busy page\n",
              kPageLoads, floodSeconds, admitted.load(), busy.load());
  std::printf(
      "held from one address                %d slow-header and %d idle connections (%d not even accepted)\n",
      kSlowHeaderConnections, kIdleConnections, held.RefusedAtConnect());
  std::printf("logged-in phone records a drive      %.3f s (goal 2 s)  %s\n", recordSeconds,
              wasRecorded ? message.c_str() : "NOT RECORDED");
  std::printf("arriving phone sees %-17s %.3f s (goal 2 s)\n",
              arrivingGotSession ? "the login form" : "the busy page", arrivingSeconds);
  std::printf("GET /m from another address          %.3f s (goal 1 s), status %d\n", pageSeconds, pageStatus);
  const bool met =
      wasRecorded && recordSeconds <= 2 && arrivingSeconds <= 2 && pageSeconds <= 1 && pageStatus == 200;
  std::printf("%s\n", met ? "all goals met" : "GOALS MISSED");
  return met ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main() {
  // The clients hold more connections than 1024 descriptors allow.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  char pattern[] = "/tmp/labelkite-bench-flood-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("bench_flood: mkdtemp");
    return EXIT_FAILURE;
  }
  const fs::path folder(pattern);
  int report[2];
  int commands[2];
  if (::pipe(report) != 0 || ::pipe(commands) != 0) {
    std::perror("bench_flood: pipe");
    return EXIT_FAILURE;
  }
  // Forked before this process starts a thread.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(commands[1]);
    RunServer(folder, report[1], commands[0]);
  }
  ::close(report[1]);
  ::close(commands[0]);

  int status = EXIT_FAILURE;
  try {
    std::string line;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) throw std::runtime_error("the server did not start");
    status = RunClients(static_cast<std::uint16_t>(std::stoi(line)));
  } catch (const std::exception& error) {
    std::cerr << "bench_flood: " << error.what() << '\n';
  }
  ::close(commands[1]);  // the server stops
  ::waitpid(child, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
