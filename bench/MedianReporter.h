#pragma once

// Google Benchmark's console table, keeping each benchmark's real time per iteration (the median
// with --benchmark_repetitions) and one counter, for a ratio report that a subclass prints in
// Finalize.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  explicit MedianReporter(std::string counter)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        counter_(std::move(counter)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((single || median) && !run.error_occurred) {
        seconds_[run.run_name.str()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        if (const auto value = run.counters.find(counter_); value != run.counters.end()) {
          counters_[run.run_name.str()] = value->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  std::map<std::string, double> seconds_;   // by run name: real time per iteration
  std::map<std::string, double> counters_;  // by run name: the counter's value

 private:
  std::string counter_;
};

// The body of a benchmark program's main: runs the benchmarks the command line selects, reporting
// through a TReporter.
template <class TReporter>
int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
