// Shared by the benchmark files: machine set-ups, the allocation count and
// the figures that `make bench` prints last.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A fresh machine with the input on COM1, the tick timer installed and the
// interface on; nothing runs yet.
void PrepareGateMachine(const char* input, bool real_clock);

// A temporary working directory holding the shipped config.cfg and font.dat,
// made the current one for whole-program runs; removed at exit.
void EnterDataDirectory();

// A sine at -6 dBFS in 16 bits, mono, every write checked.
bool WriteSine(const char* path, int rate, int seconds, double hz);

double Median(std::vector<double> values);
double Maximum(const std::vector<double>& values);

#include "tests/support/allocation_counter.h"

struct Figure {
  std::string name;
  double value;
  std::string goal;   // "" for a figure without a goal
  bool met;
};

struct GateLoopResult {
  double gate_polls_per_s;
  double bare_polls_per_s;
  double ratio;
};
GateLoopResult MeasureGateLoop();

// Machine seconds per wall second of a whole run with a 1000 Hz tone.
double MeasureVirtualSpeed();

struct ScopeResult {
  bool ran;            // false when no SDL video driver could open a window
  std::string driver;
  int cycles;
  double median_ms;
  double max_ms;
};
ScopeResult MeasureScopeOverhead();

// Seconds of a 44.1 kHz recording per wall second; < 0 when the wav input
// cannot be used.
double MeasureWavSpeed();

// The program itself on recordings, as a child process: a 60 s 44.1 kHz
// 1 kHz sine beside aubiopitch on the same file (medians of interleaved
// runs), and a one-hour 48 kHz file of a 15 kHz sine.
struct FileResult {
  bool ran = false;
  double wall_s = 0;
  double speed_vs_realtime = 0;
  double rss_mb_60s = 0;
  double hires_error_ppm = 0;   // worst full gate's reciprocal reading
  int full_gates = 0;
  bool peer_ran = false;        // aubiopitch was there
  double peer_wall_s = 0;
  double peer_rss_mb = 0;
  double time_vs_peer = 0;
  bool long_ran = false;
  double long_peak_rss_mb = 0;
  double long_first_row_s = 0;
  double long_wall_s = 0;
};
FileResult MeasureFiles();
// zentrolo_bench --run-child PROGRAM ARGS...: runs the program, then prints
// its peak resident memory and wall time (the recording figures use it).
constexpr const char* kRunChildOption = "--run-child";
int RunChildAndReport(int argc, char** argv);

// operator new calls from the first reading on to the last, in runs that
// use every key and view, normal and fast counting.
struct AllocationResult {
  uint64_t allocations;
  int readings;
};
AllocationResult MeasureAllocations();
