// Processor time of a benchmark's runs: the machine's other work and the report's waits on its
// temporary file do not scale with the input and would blur the figures.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

#include "platform/streams.h"

namespace qzbench {

inline double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Calls `run(out)` once per iteration, each time with a new output stream; the processor seconds
// of all the calls.
template <class Run>
double ProcessSecondsOfRuns(benchmark::State& state, Run run) {
  double seconds = 0;
  for (auto _ : state) {
    qz::TMemoryStream out;
    const double start = ProcessSeconds();
    run(out);
    seconds += ProcessSeconds() - start;
    benchmark::DoNotOptimize(out.Memory());
  }
  return seconds;
}

}  // namespace qzbench
