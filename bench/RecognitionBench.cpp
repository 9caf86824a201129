// Request building against a plain Base64 encode of the same bytes, and the label field reading.
//
// Prints, after Google Benchmark's own table, the time ratio of each request-building benchmark to its
// baseline from the same run, and the peak heap memory each took beyond what existed before, as a
// multiple of the photo's size (counted by the global operator new that HeapAccounting replaces).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "bench/BenchFolder.h"
#include "bench/HeapAccounting.h"
#include "bench/MedianReporter.h"
#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"

namespace {

using bench::PeakExtraHeap;

// ---- inputs ------------------------------------------------------------------------------------------

constexpr std::size_t kMiB = 1u << 20;

std::string RandomBytes(std::size_t size) {
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A photo file of the given size in MiB, written once per process into a private folder.
const std::string& PhotoPath(std::int64_t mebibytes) {
  const std::filesystem::path& folder = bench::BenchFolder();
  static std::map<std::int64_t, std::string> paths;
  auto found = paths.find(mebibytes);
  if (found == paths.end()) {
    const std::string path = (folder / ("photo-" + std::to_string(mebibytes) + "MiB.png")).string();
    std::ofstream(path, std::ios::binary) << RandomBytes(static_cast<std::size_t>(mebibytes) * kMiB);
    found = paths.emplace(mebibytes, path).first;
  }
  return found->second;
}

std::string Answer(std::size_t fillerBytes) {
  std::string answer =
      "I can read the following on the label:\n- \"SEAGATE\" at the top\n- \"2TB\"\n- \"SN ZA1B2C3D\"\n\n"
      "BARCODES FOUND:\n- Linear barcode, partially visible\n";
  const std::string filler = "- 1D barcode fragment 0123456789 ABCDEFGH partially legible, see above\r\n";
  while (answer.size() < fillerBytes) answer += filler;
  answer += "\n**MANUFACTURER:** Seagate\n**HDD SIZE:** 2TB\n**SERIAL NUMBER:** ZA1B2C3D\n";
  return answer;
}

void SetPhotoCounters(benchmark::State& state, std::size_t photoSize, std::size_t peakExtra) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * photoSize));
  state.counters["peak_extra_x"] = static_cast<double>(peakExtra) / static_cast<double>(photoSize);
}

// ---- benchmarks --------------------------------------------------------------------------------------

void BM_Base64Baseline(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * kMiB;
  const std::string bytes = RandomBytes(size);
  const auto encode = [&] {
    std::string text(AppUtils::internal::Base64Length(size) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(size));
    return text;
  };
  const std::size_t peak = PeakExtraHeap([&] { benchmark::DoNotOptimize(encode()); });
  for (auto _ : state) benchmark::DoNotOptimize(encode());
  SetPhotoCounters(state, size, peak);
}

void BM_DataUrl(benchmark::State& state) {
  const std::string& path = PhotoPath(state.range(0));
  const auto build = [&] { return AppUtils::internal::ImageFileToBase64DataURL(path); };
  const std::size_t peak = PeakExtraHeap([&] { benchmark::DoNotOptimize(build()); });
  for (auto _ : state) benchmark::DoNotOptimize(build());
  SetPhotoCounters(state, static_cast<std::size_t>(state.range(0)) * kMiB, peak);
}

void BM_RequestBody(benchmark::State& state) {
  const std::string& path = PhotoPath(state.range(0));
  // What CallGrokVision does before it connects: read the file, then write the whole request text.
  const auto build = [&] {
    return AppUtils::internal::BuildRequestBody(AppUtils::internal::ReadPhotoFile(path));
  };
  const std::size_t peak = PeakExtraHeap([&] { benchmark::DoNotOptimize(build()); });
  for (auto _ : state) benchmark::DoNotOptimize(build());
  SetPhotoCounters(state, static_cast<std::size_t>(state.range(0)) * kMiB, peak);
}

BENCHMARK(BM_Base64Baseline)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataUrl)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestBody)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

template <std::string (*Parse)(const std::string&)>
void BM_Parse(benchmark::State& state) {
  const std::string answer = Answer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Parse(answer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}

// 0: a typical answer of a few hundred bytes; 1048576: an answer of 1 MiB with the labels at its end.
BENCHMARK_TEMPLATE(BM_Parse, AppUtils::ParseSerialNumber)
    ->Arg(0)
    ->Arg(1048576)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Parse, AppUtils::ParseManufacturer)
    ->Arg(0)
    ->Arg(1048576)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Parse, AppUtils::ParseHDDSize)->Arg(0)->Arg(1048576)->Unit(benchmark::kMicrosecond);

// ---- ratio report ------------------------------------------------------------------------------------

// The console table, then each request-building time over its baseline's time from the same run.
class RatioReporter : public bench::MedianReporter {
 public:
  RatioReporter() : MedianReporter("peak_extra_x") {}

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool headerShown = false;
    for (const char* name : {"BM_DataUrl", "BM_RequestBody"}) {
      for (const int mebibytes : {1, 4, 16}) {
        // Appended, not `"/" + std::string`: GCC 12 wrongly sees overlapping copies in that.
        const std::string arg = std::string("/").append(std::to_string(mebibytes));
        const auto measured = seconds_.find(name + arg);
        const auto baseline = seconds_.find("BM_Base64Baseline" + arg);
        if (measured == seconds_.end() || baseline == seconds_.end()) continue;
        if (!headerShown) {
          std::printf("\n%-26s %12s %12s %8s %16s\n", "request building", "time", "baseline", "ratio",
                      "peak extra heap");
          headerShown = true;
        }
        std::printf("%-26s %10.0fus %10.0fus %8.2f %14.2fx\n", (name + arg + " MiB").c_str(),
                    measured->second * 1e6, baseline->second * 1e6, measured->second / baseline->second,
                    counters_[name + arg]);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<RatioReporter>(argc, argv); }
