// The gate loop against a bare polling loop, and the costs of one poll.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench.h"
#include "records/settings.h"
#include "measure/hamcomm.h"
#include "records/tick_timer.h"
#include "pc/machine.h"

namespace {

constexpr int kRounds = 9;
// About 0.2 s: long against the set-up of a gate, short enough to interleave.
constexpr int16_t kGateScans = 2000;

volatile uint8_t bare_status = pc::kMsrDsr;

// Polls counted by the UART itself, so the loop runs exactly as in the program.
double GatePollsPerSecond(int64_t* wall_ns) {
  uint64_t reads_before = pc::Uart.status_reads.Get();
  int64_t start = pc::RealMonotonicNs();
  CountGate(CounterKind::Integer);
  *wall_ns = pc::RealMonotonicNs() - start;
  return (pc::Uart.status_reads.Get() - reads_before) * 1e9 / *wall_ns;
}

// What any polling loop must do at least: read the status byte, read the
// clock, compare.
double BarePollsPerSecond(int64_t duration_ns) {
  uint64_t polls = 0;
  uint32_t sum = 0;
  int64_t start = pc::RealMonotonicNs();
  int64_t end = start + duration_ns;
  int64_t now = 0;
  do {
    sum += bare_status;
    ++polls;
    now = pc::RealMonotonicNs();
  } while (now <= end);
  benchmark::DoNotOptimize(sum);
  return polls * 1e9 / (now - start);
}

void BM_ClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pc::RealMonotonicNs());
}
BENCHMARK(BM_ClockRead);

void BM_BarePoll(benchmark::State& state) {
  uint32_t sum = 0;
  int64_t end = pc::RealMonotonicNs() + 1'000'000'000'000;
  for (auto _ : state) {
    sum += bare_status;
    benchmark::DoNotOptimize(pc::RealMonotonicNs() <= end);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BarePoll);

// One poll of the gate loop's machine work: the status read and the tick read.
void BM_GatePoll(benchmark::State& state) {
  const bool real_clock = state.range(0) != 0;
  PrepareGateMachine("tone:1000", real_clock);
  int32_t ticks = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EdgeValue(pc::Inb(Settings.HamcomAddress)));
    ticks += GetTicks();
  }
  benchmark::DoNotOptimize(ticks);
  state.SetLabel(real_clock ? "real clock" : "virtual clock");
}
BENCHMARK(BM_GatePoll)->Arg(1)->Arg(0);

}  // namespace

GateLoopResult MeasureGateLoop() {
  PrepareGateMachine("tone:1000", true);
  Settings.Scans = kGateScans;
  int64_t wall_ns = 0;
  GatePollsPerSecond(&wall_ns);
  BarePollsPerSecond(wall_ns);
  std::vector<double> gate;
  std::vector<double> bare;
  for (int round = 0; round < kRounds; ++round) {
    gate.push_back(GatePollsPerSecond(&wall_ns));
    bare.push_back(BarePollsPerSecond(wall_ns));
  }
  GateLoopResult result{Median(gate), Median(bare), 0};
  result.ratio = result.gate_polls_per_s / result.bare_polls_per_s;
  return result;
}
