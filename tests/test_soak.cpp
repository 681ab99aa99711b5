// The soak run: the counter left measuring a gliding tone for a long time
// (ZENTROLO_SOAK_MINUTES of machine time in each counting loop, 1 by default; `make soak`
// runs an hour), with every key and view used once a minute. Every reading
// must be what the gate rule gives for the tone at that time, every cycle that
// read a key a one-poll cycle, the log must hold every reading, and memory
// must stay flat from the first minute to the last.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "records/loop_state.h"
#include "control/main_program.h"
#include "records/settings.h"
#include "host/inputs/sources.h"
#include "measure/hamcomm.h"
#include "measure/precision.h"
#include "pc/machine.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/fixture.h"

namespace {

constexpr const char* kSweep = "sweep:200:3000:37";
constexpr double kTickNs = 119 / 1193181.8 * 1e9;
// A gate opens before its first poll and closes after its last: a few port
// accesses of slack on each side of the tick rule.
constexpr double kGateSlackNs = 5000;

int SoakMinutes() {
  const char* text = std::getenv("ZENTROLO_SOAK_MINUTES");
  const int minutes = text ? std::atoi(text) : 0;
  return minutes > 0 ? minutes : 1;
}

// One minute of keys, from the 1 Hz step back to it: the four other steps,
// hold, the signal view with its four keys, the scope chart, help (F1 and ?),
// a key without a command, and ESC inside hold, chart and view, where it only
// ends them. Then the rest of the minute at the 1 Hz step.
struct MinuteKey {
  double at_s;
  const char* key;
  // The key reaches the counting loop and the cycle that reads it draws a reading.
  bool drawn_normal;
  bool drawn_fast;
};
constexpr MinuteKey kMinute[] = {
    {1.0, "space", true, true}, {2.0, "space", true, true}, {3.0, "space", true, true},
    {4.0, "space", true, true}, {5.0, "h", true, true},     {6.0, "x", false, false},
    {7.0, "v", true, true},     {7.5, "+", false, false},   {7.6, "pgup", false, false},
    {7.7, "-", false, false},   {7.8, "pgdn", false, false}, {8.5, "q", false, false},
    {10.0, "s", false, false},  {12.0, "x", false, false},  {13.0, "?", false, true},
    {14.0, "f1", false, true},  {15.0, "k", true, true},    {16.0, "h", true, true},
    {16.5, "esc", false, false}, {18.0, "s", false, false}, {19.0, "esc", false, false},
    {20.0, "v", true, true},    {20.5, "esc", false, false}, {22.0, "space", true, true},
};

std::string KeyScript(int minutes) {
  std::string script;
  char item[48];
  for (int m = 0; m < minutes; ++m)
    for (const MinuteKey& k : kMinute) {
      std::snprintf(item, sizeof item, "%s%.1fs=%s", script.empty() ? "" : ",", m * 60 + k.at_s, k.key);
      script += item;
    }
  return script;
}

// What the counter did in one cycle or scope readout, noted on its own thread.
struct Reading {
  int64_t at_ns;
  bool scope;
  double count;
  int16_t precision_hz;
  int16_t scans;
  int64_t gate_open_ns;
  int64_t gate_close_ns;
  uint64_t polls;
  bool key_read;
  char text[32];
};

struct Gate {
  int64_t open_ns, close_ns;
  uint64_t reads_at_open, reads_at_close;
  int16_t scans;
  bool key_read;
};

std::vector<Reading> readings;
Gate gate;
void (*program_observer)(const ReadingReport& report) = nullptr;

void NoteGate(bool opens) {
  if (opens) {
    gate.open_ns = pc::Now();
    gate.reads_at_open = pc::Uart.status_reads.Get();
    gate.scans = Settings.Scans;
    gate.key_read = !CurrentKey.empty();
  } else {
    gate.close_ns = pc::Now();
    gate.reads_at_close = pc::Uart.status_reads.Get();
  }
}

void NoteReading(const ReadingReport& report) {
  program_observer(report);
  if (report.held || readings.size() == readings.capacity()) return;
  Reading r{};
  r.at_ns = pc::Now();
  r.scope = report.view == ProgramView::Scope;
  r.count = report.count;
  r.precision_hz = Settings.PrecisionHz;
  r.scans = gate.scans;
  r.gate_open_ns = gate.open_ns;
  r.gate_close_ns = gate.close_ns;
  r.polls = gate.reads_at_close - gate.reads_at_open;
  r.key_read = gate.key_read;
  std::snprintf(r.text, sizeof r.text, "%s", report.text->c_str());
  readings.push_back(r);
}

int ManualReturns(const std::string&) { return 0; }

void Watch() {
  program_observer = ReadingObserver;
  ReadingObserver = NoteReading;
  GateProbe = NoteGate;
  pc::DosSetShell(ManualReturns);
}

struct MemorySample {
  int64_t live_blocks;
  size_t heap_in_use;
};
std::vector<MemorySample> samples;
void SampleMemory() { samples.push_back({LiveBlocks(), mallinfo2().uordblks}); }

GeneratedSignal Sweep() {
  GeneratedSignal sweep;
  std::string error;
  EXPECT_TRUE(GeneratedOf(ParseInput(kSweep), &sweep, &error)) << error;
  return sweep;
}
const GeneratedSignal kSweepSignal = Sweep();

// Falling edges of the tone (DSR goes off half way through each cycle) in (from, to].
double FallingEdges(int64_t from_ns, int64_t to_ns) {
  return std::floor(GeneratedCycles(kSweepSignal, to_ns * 1e-9) - 0.5) -
         std::floor(GeneratedCycles(kSweepSignal, from_ns * 1e-9) - 0.5);
}

std::string ExpectedText(const Reading& r) {
  if (r.count == 0) return " 0" + Settings.Unit;
  return FormatSingle(static_cast<float>(r.precision_hz * r.count)) + Settings.Unit;
}

class Soak : public ::testing::TestWithParam<const char*> {};

TEST_P(Soak, EveryReadingByTheRulesAndMemoryFlat) {
  const int minutes = SoakMinutes();
  const std::string tail = GetParam();
  const bool fast = tail == "FAST";
  fixture::WorkDir dir;
  readings.clear();
  readings.reserve(static_cast<size_t>(minutes) * 3000 + 1000);
  samples.clear();
  samples.reserve(minutes + 2);

  fixture::RunSpec run_spec;
  run_spec.input = kSweep;
  run_spec.tail = tail;
  run_spec.keys = KeyScript(minutes);
  run_spec.run_for = std::to_string(minutes) + "min";
  run_spec.probes = {{"0ms", Watch}};
  // Half a minute in, every path has run once; then at the end of each minute.
  run_spec.probes.push_back({"30s", SampleMemory});
  for (int m = 0; m < minutes; ++m) run_spec.probes.push_back({std::to_string(m * 60 + 59.5) + "s", SampleMemory});
  fixture::RunResult result = fixture::RunProgram(run_spec);
  GateProbe = nullptr;
  pc::DosSetShell(nullptr);

  ASSERT_EQ(result.status, 0);
  EXPECT_GE(result.end_seconds, minutes * 60.0);
  ASSERT_LT(readings.size(), readings.capacity()) << "more readings than room kept for them";

  // The log holds every reading, in order.
  ASSERT_EQ(result.rows.size(), readings.size());
  for (size_t i = 0; i < readings.size(); ++i) {
    ASSERT_EQ(result.rows[i].count, readings[i].count) << "row " << i;
    ASSERT_EQ(result.rows[i].view, readings[i].scope ? "scope" : "main") << "row " << i;
    ASSERT_EQ(result.rows[i].reading, readings[i].text) << "row " << i;
  }

  int key_cycles = 0, full_gates = 0, scope_gates = 0, failures = 0;
  for (const Reading& r : readings) {
    if (failures > 10) break;
    const double t = r.at_ns * 1e-9;
    if (!r.scope) {
      EXPECT_EQ(r.text, ExpectedText(r)) << "at " << t << " s";
    }
    if (r.key_read) {
      key_cycles += !r.scope;
      EXPECT_EQ(r.polls, 1u) << "a cycle that read a key polls once, at " << t << " s";
      EXPECT_LE(r.count, 1) << "at " << t << " s";
      failures += r.polls != 1 || r.count > 1;
      continue;
    }
    ++(r.scope ? scope_gates : full_gates);
    const double length_ns = r.gate_close_ns - r.gate_open_ns;
    EXPECT_GT(length_ns, r.scans * kTickNs - kGateSlackNs) << "at " << t << " s";
    EXPECT_LE(length_ns, (r.scans + 1) * kTickNs + kGateSlackNs) << "at " << t << " s";
    // Every edge up to the last poll, which comes a little before the gate
    // is seen to close; and perhaps one more that fell since the status
    // register was last read before the gate.
    const double low = FallingEdges(r.gate_open_ns, r.gate_close_ns - kGateSlackNs);
    const double high = FallingEdges(r.gate_open_ns, r.gate_close_ns) + 1;
    EXPECT_GE(r.count, low) << "at " << t << " s, tone " << GeneratedHz(kSweepSignal, t) << " Hz";
    EXPECT_LE(r.count, high) << "at " << t << " s, tone " << GeneratedHz(kSweepSignal, t) << " Hz";
    failures += r.count < low || r.count > high;
  }
  int drawn_keys = 0;
  for (const MinuteKey& k : kMinute) drawn_keys += fast ? k.drawn_fast : k.drawn_normal;
  // The ESC that ends the run is read by one more cycle; the keys that end
  // a scope chart are read by its gates, not the loop's.
  EXPECT_EQ(key_cycles, minutes * drawn_keys + 1);
  EXPECT_GT(full_gates, minutes * 500);
  EXPECT_GT(scope_gates, minutes * 100);

  ASSERT_EQ(samples.size(), static_cast<size_t>(minutes) + 1);
  for (size_t m = 1; m < samples.size(); ++m) {
    EXPECT_EQ(samples[m].live_blocks, samples[0].live_blocks) << "end of minute " << m;
    EXPECT_EQ(samples[m].heap_in_use, samples[0].heap_in_use) << "end of minute " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, Soak, ::testing::Values("", "FAST"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "FastCounting" : "NormalCounting");
                         });

}  // namespace
