#!/usr/bin/env bash
# Builds the benchmarks in build/ (optimised) and runs them; extra arguments go to Google Benchmark,
# e.g. bench/run.sh --benchmark_filter=RequestBody --benchmark_repetitions=5
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LABELKITE_BENCH_BUILD:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLABELKITE_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" -j"$(nproc)" --target bench_recognition bench_upload bench_db bench_multipart bench_flood
for bench in bench_recognition bench_upload bench_db bench_multipart; do
  "$build/bin/$bench" "$@"
done
# A scenario rather than a Google Benchmark program: it takes no flags.
"$build/bin/bench_flood"
