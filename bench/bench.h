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

// The card-clock estimate after 1, 5 and 30 minutes of simulated capture:
// its stated uncertainty (95 %) and its error, in ppm.
struct CardClockSimulation {
  double u_ppm[3] = {};
  double error_ppm[3] = {};
};
CardClockSimulation SimulateCardClock();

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
// A day of 20 ms gates (4.32 million readings) with --plot and --log, the
// program as a child process: its peak memory, the picture's and the log's
// size.
struct PlotDayResult {
  bool ran = false;
  double peak_rss_mb = 0;
  double picture_kb = 0;
  double log_mb = 0;
  double wall_s = 0;
};
PlotDayResult MeasurePlotDay();
// zentrolo_bench --run-child PROGRAM ARGS...: runs the program, then prints
// its peak resident memory and wall time (the recording figures use it).
constexpr const char* kRunChildOption = "--run-child";
int RunChildAndReport(int argc, char** argv);
// A program run that way: its standard output, wall time from fork to exit
// and peak resident memory; ok when it exited with 0.
struct ChildRun {
  bool ok = false;
  double wall_s = 0;
  double max_rss_mb = 0;
  std::string out;
};
ChildRun RunChild(const std::vector<std::string>& args);
// aubiopitch (Debian's aubio-tools) is on PATH.
bool HavePeer();

// Whole recordings of 10 and 60 minutes at 44.1, 48 and 192 kHz and of 10
// at 8 kHz, the program beside aubiopitch on each in the same run (medians
// of interleaved runs): their wall times and the program's peak memory; and
// a folder of short recordings through xargs -P on every core, files per
// second of each.
struct RecordingTimes {
  int rate = 0;
  int minutes = 0;
  double wall_s = 0, peer_wall_s = 0;
  double peak_rss_mb = 0;
  int rounds = 0;
  bool ran = false, peer_ran = false;
};
struct RecordingsResult {
  std::vector<RecordingTimes> files;
  int many = 0;            // recordings in the folder
  int at_once = 0;         // xargs -P
  double files_per_s = 0, peer_files_per_s = 0;
  bool many_ran = false, many_peer_ran = false;
};
RecordingsResult MeasureRecordings();

// operator new calls from the first reading on to the last, in runs that
// use every key and view, normal and fast counting.
struct AllocationResult {
  uint64_t allocations;
  int readings;
};
AllocationResult MeasureAllocations();

// User plus system time over wall time of the program measuring a 1 kHz
// tone in real time for 10 s (--display none): a 48 kHz file and the sound
// card through a private PulseAudio (nan where none starts), on the paced
// clock and on the real one. Then the file beside a busy process on every
// core: the share of full gates that read the tone, or that read it and
// those marked with a word, on either clock.
struct CpuShareResult {
  double file_paced, file_real;
  double capture_paced, capture_real;
  double busy_paced_right_or_marked, busy_paced_right;
  double busy_real_right_or_marked, busy_real_right;
  int busy_full_gates = 0;
};
CpuShareResult MeasureCpuShares();

// The program with its SCPI server on, a 48 kHz file of a 1 kHz tone played
// in real time for 10 s: its CPU share without a client and with eight
// polling FETC? as fast as they can, their answers a second, and whether
// the two logs are the same byte for byte.
struct ScpiClientsResult {
  bool ran = false;
  double alone_cpu_share = 0;
  double clients_cpu_share = 0;
  double fetches_per_s = 0;
  bool logs_equal = false;
};
ScpiClientsResult MeasureScpiClients();

// The fitted readings of a 1 kHz tone in white noise at 10 dB SNR over 37
// full gates: their rms error, the reciprocal readings' beside them, and
// the mean of the uncertainties the fits give.
struct PrecisionResult {
  bool ran = false;
  int gates = 0;
  double fit_rms_ppm = 0;
  double hires_rms_ppm = 0;
  double mean_u_ppm = 0;
};
PrecisionResult MeasurePrecision();
