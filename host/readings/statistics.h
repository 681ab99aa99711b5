// The statistics of a series of readings as their gates end: count, mean,
// deviation and extremes, and the overlapping Allan deviation with gaps never
// joined. The stability summary keeps one over a run; the SCPI server keeps
// its own, which a client clears and turns on and off.
#pragma once
#include <cstdint>
#include <vector>

#include "host/readings/readings.h"

// The Allan deviation at one averaging time.
struct AllanPoint {
  int64_t gates = 0;    // the averaging time in gates (1, 2, 4, 8 ...)
  double tau_s = 0;     // that many gates' spacing, in seconds
  int64_t terms = 0;    // the squared differences the estimate averages
  double adev = 0;      // of the fractional frequency
  double adev_hz = 0;   // the same in Hz, at the mean reading
};

struct StabilitySummary {
  const char* readings = "";  // which readings: "reciprocal readings"
  int64_t gates = 0;          // full gates marked ok, with a reading
  int64_t left_out = 0;       // gates of the counter screen left out: each a gap
  int64_t runs = 0;           // stretches of counted gates between gaps
  double mean_hz = 0, sd_hz = 0, min_hz = 0, max_hz = 0;
  // The Allan deviation takes the gates of one precision step, that of the
  // first counted gate; those of other steps are in the statistics alone.
  int64_t other_step_gates = 0;
  double spacing_s = 0;       // the mean time from one counted gate to the next
  std::vector<AllanPoint> allan;
  // The limit test: whether a band was in force for any full gate, and the
  // full gates whose precise reading was below or above it.
  bool limits = false;
  int64_t below = 0, above = 0;
};

// The overlapping Allan variance at m gates averages, over every start j
// inside one run, the square of (mean of y over gates j+m .. j+2m-1) minus
// (mean over j .. j+m-1), and halves it. Each term comes from three
// cumulative sums of the run's readings, taken as the gates end. A ring
// of the latest sums holds what the terms up to m = kRingSize / 4 need;
// beyond that the sums are kept per block of kCoarseBlock gates, and the
// terms are taken at every block's end instead of at every gate's.
constexpr int64_t kAllanRingSize = int64_t{1} << 16;
constexpr int64_t kAllanCoarseBlock = 1024;
constexpr int kAllanOctaves = 25;  // m = 1 .. 2^24 gates

struct AllanSumRing {
  int64_t block = 1;                  // gates per entry
  std::vector<long double> sums;      // sum of the run's first k blocks, at k % kAllanRingSize
  int64_t blocks = 0;                 // whole blocks so far in the run
  long double partial = 0;            // the block under way
  int64_t partial_gates = 0;
};

struct AllanOctave {
  long double squares = 0;            // sum of the squared terms, in Hz^2
  int64_t terms = 0;
};

struct ReadingStatistics {
  bool seen_main = false;             // a reading of the counter screen came
  const char* readings = "reciprocal readings";
  // All counted gates, at every step.
  int64_t gates = 0;
  double mean_hz = 0, m2 = 0, min_hz = 0, max_hz = 0;
  int64_t left_out = 0;
  // The series of the Allan deviation: readings less the first, in Hz, so
  // that the sums stay small.
  int adev_step_hz = 0;
  double first_hz = 0;
  int64_t other_step_gates = 0;
  bool in_run = false;
  int64_t runs = 0;
  double last_s = 0;
  double spacing_sum_s = 0;
  int64_t spacings = 0;
  AllanSumRing fine, coarse;
  AllanOctave octaves[kAllanOctaves];
  bool limits = false;
  int64_t below = 0, above = 0;
};

// Which reading of a gate the statistics take, and whether the gate counts:
// a full gate with a reading whose word is "ok" (or that has no word, as
// the generated inputs). With a reference that is the corrected reading,
// else the reciprocal one.
bool CountedHz(const ReadingSnapshot& r, double* hz);

// Ready to gather (the rings are made here, never while measuring).
void StatisticsStart(ReadingStatistics* s);
// Forgets what was gathered; keeps the rings (allocates nothing).
void StatisticsClear(ReadingStatistics* s);
// The next counted reading starts a new run: nothing is joined across
// what came before (the statistics were off for a while).
void StatisticsGap(ReadingStatistics* s);
// Every reading the log gets: a counted gate of the counter screen joins the
// statistics; any other gate is a gap (left out where it is the counter
// screen's). A full gate's limit verdict is counted whatever its word.
// Allocates nothing.
void StatisticsReading(ReadingStatistics* s, const ReadingSnapshot& r);
// What was gathered so far.
StabilitySummary StatisticsResult(const ReadingStatistics& s);
