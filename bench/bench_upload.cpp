// Storing an upload (header sniffing, then a buffered copy into a new file) against plain file copies of
// the same bytes: std::filesystem::copy_file (the kernel copies) and a read/write loop through a 1 MiB
// buffer (what any user-space copy must do).
//
// Prints, after Google Benchmark's own table, each storing time over each baseline's time from the same
// run, and the peak heap memory that one store took beyond what existed before (counted by the global
// operator new that HeapAccounting replaces; the upload's stream is opened beforehand, as the control
// hands it over open).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/HeapAccounting.h"
#include "bench/MedianReporter.h"
#include "webapp/screens/cupload.h"

namespace {

namespace fs = std::filesystem;
using bench::PeakExtraHeap;

constexpr std::size_t kMiB = 1u << 20;

using bench::BenchFolder;

// An uploaded PNG of the given size in MiB as the upload control keeps it: a file of its own.
const fs::path& UploadFile(std::int64_t mebibytes) {
  static std::map<std::int64_t, fs::path> paths;
  auto found = paths.find(mebibytes);
  if (found == paths.end()) {
    const fs::path path = BenchFolder() / ("upload-" + std::to_string(mebibytes) + "MiB");
    std::mt19937_64 random(static_cast<std::uint64_t>(mebibytes));
    std::string bytes(static_cast<std::size_t>(mebibytes) * kMiB, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    bytes.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
    std::ofstream(path, std::ios::binary) << bytes;
    found = paths.emplace(mebibytes, path).first;
  }
  return found->second;
}

fs::path StoredFolder() {
  const fs::path folder = BenchFolder() / "tmp";
  fs::create_directories(folder);
  return folder;
}

std::size_t Bytes(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) * kMiB; }

void RemoveOutside(benchmark::State& state, const fs::path& file) {
  state.PauseTiming();
  fs::remove(file);
  state.ResumeTiming();
}

// ---- benchmarks --------------------------------------------------------------------------------------

void BM_StoreUpload(benchmark::State& state) {
  const fs::path& upload = UploadFile(state.range(0));
  const fs::path folder = StoredFolder();
  std::size_t peak = 0;
  {
    std::ifstream stream(upload, std::ios::binary);
    peak = PeakExtraHeap([&] { fs::remove(StoreUpload(stream, folder, 12, 345)); });
  }
  for (auto _ : state) {
    std::ifstream stream(upload, std::ios::binary);
    const fs::path stored = StoreUpload(stream, folder, 12, 345);
    RemoveOutside(state, stored);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(state)));
  state.counters["peak_extra_KiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_CopyFileBaseline(benchmark::State& state) {
  const fs::path& upload = UploadFile(state.range(0));
  const fs::path copy = StoredFolder() / "copy.png";
  for (auto _ : state) {
    fs::copy_file(upload, copy);
    RemoveOutside(state, copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(state)));
}

void BM_ReadWriteBaseline(benchmark::State& state) {
  const fs::path& upload = UploadFile(state.range(0));
  const fs::path copy = StoredFolder() / "copy.png";
  const auto buffer = std::make_unique_for_overwrite<char[]>(kMiB);
  for (auto _ : state) {
    {
      std::ifstream in(upload, std::ios::binary);
      std::ofstream out(copy, std::ios::binary);
      while (in.read(buffer.get(), kMiB) || in.gcount() > 0) out.write(buffer.get(), in.gcount());
      if (!out.flush()) state.SkipWithError("write failed");
    }
    RemoveOutside(state, copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(state)));
}

BENCHMARK(BM_CopyFileBaseline)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadWriteBaseline)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreUpload)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// ---- ratio report ------------------------------------------------------------------------------------

class RatioReporter : public bench::MedianReporter {
 public:
  RatioReporter() : MedianReporter("peak_extra_KiB") {}

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool headerShown = false;
    for (const int mebibytes : {1, 16, 64}) {
      // Appended, not `"/" + std::string`: GCC 12 wrongly sees overlapping copies in that.
      const std::string arg = std::string("/").append(std::to_string(mebibytes));
      const auto store = seconds_.find("BM_StoreUpload" + arg);
      const auto copyFile = seconds_.find("BM_CopyFileBaseline" + arg);
      const auto readWrite = seconds_.find("BM_ReadWriteBaseline" + arg);
      if (store == seconds_.end() || copyFile == seconds_.end() || readWrite == seconds_.end()) continue;
      if (!headerShown) {
        std::printf("\n%-18s %11s %11s %11s %10s %10s %16s\n", "storing an upload", "store", "copy_file",
                    "read/write", "/copy_file", "/rw loop", "peak extra heap");
        headerShown = true;
      }
      std::printf("%-18s %9.0fus %9.0fus %9.0fus %10.2f %10.2f %12.0f KiB\n",
                  (arg.substr(1) + " MiB").c_str(), store->second * 1e6, copyFile->second * 1e6,
                  readWrite->second * 1e6, store->second / copyFile->second,
                  store->second / readWrite->second, counters_["BM_StoreUpload" + arg]);
    }
  }
};

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<RatioReporter>(argc, argv); }
