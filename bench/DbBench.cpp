// The embedded database's cost per session and per login.
//
// IdleSessionMemory: 2,000 page loads, each a browser session as the server makes it (its data
// module, whose connection opens, and its main form, shown), all kept alive; the resident set's growth
// (VmRSS from /proc/self/status) divided by the number of sessions. One session is made and kept
// before the first reading, so what a process pays once (SQLite's start-up, the schema, the WAL file)
// is not counted. It runs first, before anything else has freed memory that the sessions could reuse.
//
// Login: what "Login" does to the database: close the connection, apply the settings, open it, run
// the login query. BareOpenAndQuery: sqlite3_open_v2 on the same file (schema present) and the same
// query with the same parameters, then sqlite3_close: the floor any login must pay. Both in the same
// run; after the table, the login's time over the floor's. Login also runs with 8 and 64 sessions
// logging in at once, each on its own connection, reported as logins per second.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/MedianReporter.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/ui/UniGUISession.h"
#include "webapp/MainModule.h"
#include "webapp/screens/Mainm.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLoginSql =
    "Select respperson_id, company_id, respperson_name, E_First, emp_id, E_Email, Passwor, "
    "location, E_rights,\n"
    "Respperson_rights, restricted_item_access from Respperson where emp_id = 'Active' and "
    "E_Email = :Username and Passwor = :password";
constexpr const char* kEmail = "ann@example.com";
constexpr const char* kPassword = "secret";

using bench::BenchFolder;

// One deployment for the whole run, as a server has: its sessions share one embedded definition.
const MainModuleDeployment& Deployment() {
  static const MainModuleDeployment deployment = [] {
    MainModuleDeployment made = MainModuleDeployment::Compiled();
    made.DbProvider = "SQLite";
    made.DataFolder = BenchFolder();
    made.ImageFolder = BenchFolder() / "HDDImage" / "";
    return made;
  }();
  return deployment;
}

fs::path DatabaseFile() { return BenchFolder() / "Scrapvault_old.db"; }

// The database with its schema and one person, made once. The session that made it stays open for
// the process, as other sessions would on a server, so that no measured close is the file's last
// (which would checkpoint and remove the write-ahead log).
void PrepareDatabase() {
  static const std::unique_ptr<TUniMainModule> other = std::make_unique<TUniMainModule>(Deployment());
  static const bool prepared = [] {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open the bench database");
    }
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    const std::string insert =
        "INSERT OR IGNORE INTO Respperson VALUES (7, 1, 'Ann Example', 'Ann', 'Active', '" +
        std::string(kEmail) + "', '" + kPassword + "', 3, 1.5, 2.5, 'N')";
    if (sqlite3_exec(raw, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(raw));
    }
    return true;
  }();
  (void)prepared;
}

// This process's resident set in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  throw std::runtime_error("no VmRSS in /proc/self/status");
}

std::unique_ptr<ui::TUniGUISession> PageLoad(const MainModuleDeployment& deployment) {
  auto session = std::make_unique<ui::TUniGUISession>(
      [deployment] { return std::make_unique<TUniMainModule>(deployment); },
      [](ui::TUniGUISession& s) { return std::make_unique<TMainmForm>(s); }, "Ferrowick Labelkite",
      BenchFolder() / "cache");
  session->Start();
  return session;
}

// ---- benchmarks --------------------------------------------------------------------------------------

void IdleSessionMemory(benchmark::State& state) {
  PrepareDatabase();
  const MainModuleDeployment& deployment = Deployment();
  const auto sessions = static_cast<std::size_t>(state.range(0));
  double perSession = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<ui::TUniGUISession>> alive;
    alive.reserve(sessions + 1);
    alive.push_back(PageLoad(deployment));
    const long before = ResidentKiB();
    for (std::size_t i = 0; i < sessions; ++i) alive.push_back(PageLoad(deployment));
    const long after = ResidentKiB();
    perSession = static_cast<double>(after - before) / static_cast<double>(sessions);
    state.PauseTiming();
    alive.clear();
    state.ResumeTiming();
  }
  state.counters["KiB_per_session"] = perSession;
}
// Once per process whatever --benchmark_repetitions says: a second run would reuse the memory the
// first one freed, and show no growth.
BENCHMARK(IdleSessionMemory)->Arg(2000)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void Login(benchmark::State& state) {
  PrepareDatabase();
  const MainModuleDeployment& deployment = Deployment();
  db::Connection connection;
  connection.SpecificOptions = {"SQL Server.LockTimeout=6000"};
  connection.DataFolder = deployment.DataFolder;
  connection.Embedded = deployment.Embedded;
  db::Query query(connection);
  query.SetSQL(kLoginSql);
  for (auto _ : state) {
    connection.SetConnected(false);
    ApplyConnectionSettings(connection, deployment);
    connection.SetConnected(true);
    query.Close();
    query.ParamByName("Username").SetAsString(kEmail);
    query.ParamByName("Password").SetAsString(kPassword);
    query.Open();
    if (query.RecordCount() != 1) state.SkipWithError("the login found no single row");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Login)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Login)->Name("Login/sessions:8")->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Login)->Name("Login/sessions:64")->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BareOpenAndQuery(benchmark::State& state) {
  PrepareDatabase();
  const std::string file = DatabaseFile().string();
  const std::string sql =
      "Select respperson_id, company_id, respperson_name, E_First, emp_id, E_Email, Passwor, "
      "location, E_rights,\nRespperson_rights, restricted_item_access from Respperson where emp_id = "
      "'Active' and E_Email = ?1 and Passwor = ?2";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      state.SkipWithError("open failed");
      break;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    sqlite3_bind_text(statement, 1, kEmail, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, kPassword, -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(statement); ++c)
        benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (rows != 1) state.SkipWithError("the query found no single row");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareOpenAndQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

class DbReporter : public bench::MedianReporter {
 public:
  DbReporter() : MedianReporter("items_per_second") {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (const auto memory = run.counters.find("KiB_per_session"); memory != run.counters.end()) {
        kibPerSession_ = memory->second.value;
      }
    }
    MedianReporter::ReportRuns(runs);
  }

  void Finalize() override {
    MedianReporter::Finalize();
    if (kibPerSession_ >= 0) {
      std::printf("\nresident memory per idle session (2000 page loads): %.1f KiB\n", kibPerSession_);
    }
    const auto login = seconds_.find("Login/real_time");
    const auto bare = seconds_.find("BareOpenAndQuery/real_time");
    if (login != seconds_.end() && bare != seconds_.end()) {
      std::printf("login over bare open + query: %.2fx (%.1f us vs %.1f us)\n", login->second / bare->second,
                  login->second * 1e6, bare->second * 1e6);
    }
    for (const auto& [name, rate] : counters_) {
      if (name.rfind("Login", 0) == 0) std::printf("%s: %.0f logins/s\n", name.c_str(), rate);
    }
  }

 private:
  double kibPerSession_ = -1;
};

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<DbReporter>(argc, argv); }
