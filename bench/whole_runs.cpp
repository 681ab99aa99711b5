// Whole program runs under the virtual clock: its speed, and what the
// program allocates while it measures.
#include <cmath>
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "control/main_program.h"
#include "host/run/session.h"
#include "pc/machine.h"

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kVirtualRunNs = 60 * kSecondNs;
constexpr int kWavRate = 44100;
constexpr int kWavSeconds = 30;

struct RunTiming {
  int status;
  double machine_s;
  double wall_s;
};

// The program's own run, from the prepared session to its end.
RunTiming TimeRun(const SessionOptions& options) {
  EnterDataDirectory();
  int64_t start = 0, wall = 0;
  double machine_s = 0;
  Presenter timer;
  timer.open = [&](const Shown&) { start = pc::RealMonotonicNs(); };
  timer.close = [&] {
    wall = pc::RealMonotonicNs() - start;
    machine_s = pc::Now() * 1e-9;
  };
  int status = RunSession(options, timer);
  if (status == kStatusUnusable) return RunTiming{-1, 0, 0};
  return RunTiming{status, machine_s, wall * 1e-9};
}

// --- allocations while measuring -------------------------------------------

constexpr int64_t kEveryKeyRunNs = 19 * kSecondNs;

uint64_t AllocationsInRun(const char* tail, int* readings) {
  EnterDataDirectory();
  SessionOptions options;
  options.input = ParseInput("tone:1000");
  options.keys = kEveryKeyScript;
  options.run_for_ns = kEveryKeyRunNs;
  options.tail = tail;
  Presenter watcher;
  watcher.open = [](const Shown&) { WatchMeasuring(); };
  if (RunSession(options, watcher) == kStatusUnusable) return UINT64_MAX;
  *readings += Measuring.readings;
  return Measuring.at_last - Measuring.at_first;
}

}  // namespace

double MeasureVirtualSpeed() {
  SessionOptions options;
  options.input = ParseInput("tone:1000");
  options.clock = pc::ClockKind::Virtual;
  options.port_cost_ns = 1000;
  options.run_for_ns = kVirtualRunNs;
  RunTiming timing = TimeRun(options);
  return timing.wall_s > 0 ? timing.machine_s / timing.wall_s : 0;
}

double MeasureWavSpeed() {
  EnterDataDirectory();
  const char* path = "tone1000.wav";
  if (!WriteSine(path, kWavRate, kWavSeconds, 1000)) return -1;
  SessionOptions options;
  options.input = ParseInput(std::string("wav:") + path);
  options.run_for_ns = (kWavSeconds - 1) * kSecondNs;
  RunTiming timing = TimeRun(options);
  if (timing.status < 0 || timing.wall_s <= 0) return -1;
  return timing.machine_s / timing.wall_s;
}

AllocationResult MeasureAllocations() {
  AllocationResult result{0, 0};
  for (const char* tail : {"", "FAST"}) result.allocations += AllocationsInRun(tail, &result.readings);
  return result;
}
