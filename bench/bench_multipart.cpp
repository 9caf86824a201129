// Reading an upload's multipart body: a body of many tiny parts against one part of the same size,
// so that what a client sends costs the server the same whatever its shape.
//
// Prints, after Google Benchmark's own table, each body's MB/s and its time over the time for one part.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/MedianReporter.h"
#include "platform/ui/server/MultipartParts.h"

namespace {

constexpr std::size_t kMiB = 1u << 20;
constexpr const char* kBoundary = "----labelkite-bench-boundary";

std::size_t Bytes(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) * kMiB; }

// About `size` bytes of empty parts: each just its boundary line, or with a file's header.
std::string TinyParts(std::size_t size, bool withHeader) {
  const std::string part =
      std::string("--") + kBoundary + "\r\n" +
      (withHeader ? "Content-Disposition: form-data; name=\"file\"; filename=\"\"\r\n" : "") + "\r\n\r\n";
  std::string body;
  body.reserve(size + part.size());
  while (body.size() + part.size() < size) body += part;
  return body + "--" + kBoundary + "--\r\n";
}

// One file part of about `size` bytes in all.
std::string OnePart(std::size_t size) {
  const std::string head = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n";
  const std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
  std::string body = head;
  body.append(size - head.size() - tail.size(), 'x');
  return body + tail;
}

// Reads `body` as the upload route does, counting parts and content bytes.
void ReadAll(benchmark::State& state, const std::string& body) {
  std::size_t parts = 0;
  std::size_t content = 0;
  for (auto _ : state) {
    std::istringstream in(body);
    ui::TMultipartParts reader(in, kBoundary);
    reader.Read([&](const ui::TMultipartPartHeader&) -> ui::TMultipartParts::TSink {
      ++parts;
      return [&](std::string_view piece) { content += piece.size(); };
    });
  }
  benchmark::DoNotOptimize(parts);
  benchmark::DoNotOptimize(content);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_ManyTinyParts(benchmark::State& state) { ReadAll(state, TinyParts(Bytes(state), false)); }
void BM_ManyTinyFileParts(benchmark::State& state) { ReadAll(state, TinyParts(Bytes(state), true)); }
void BM_OnePart(benchmark::State& state) { ReadAll(state, OnePart(Bytes(state))); }

BENCHMARK(BM_OnePart)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyTinyParts)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyTinyFileParts)->Arg(16)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::MedianReporter {
 public:
  RatioReporter() : MedianReporter("") {}

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto one = seconds_.find("BM_OnePart/16");
    if (one == seconds_.end()) return;
    std::printf("\n%-34s %10s %12s\n", "reading 16 MiB", "MB/s", "/one part");
    for (const char* name : {"BM_OnePart/16", "BM_ManyTinyParts/16", "BM_ManyTinyFileParts/16"}) {
      const auto run = seconds_.find(name);
      if (run == seconds_.end()) continue;
      std::printf("%-34s %10.0f %12.1f\n", name, 16 * kMiB / run->second / 1e6, run->second / one->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<RatioReporter>(argc, argv); }
