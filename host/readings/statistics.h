// The statistics of a series of readings as their gates end: count, mean,
// deviation and extremes, and the overlapping Allan deviation, the
// modified Allan deviation and the time deviation with their confidence
// intervals, gaps never joined. The stability summary keeps one over a run;
// the SCPI server keeps its own, which a client clears and turns on and off.
#pragma once
#include <cstdint>
#include <vector>

#include "host/readings/confidence.h"
#include "host/readings/deviations.h"
#include "host/readings/readings.h"

// The deviations at one averaging time, each with its terms and its
// interval (kConfidence) from its equivalent degrees of freedom under the
// noise named there.
struct AllanPoint {
  int64_t gates = 0;    // the averaging time in gates (1, 2, 4, 8 ...)
  double tau_s = 0;     // that many gates' spacing, in seconds
  int64_t terms = 0;    // the squared differences the estimate averages
  double adev = 0;      // of the fractional frequency
  double adev_hz = 0;   // the same in Hz, at the mean reading
  double adev_edf = 0;
  DeviationInterval adev_interval;
  int64_t mdev_terms = 0;
  double mdev = 0;      // the modified Allan deviation, fractional
  double mdev_edf = 0;
  DeviationInterval mdev_interval;
  double tdev_s = 0;    // the time deviation, tau / sqrt(3) * mdev, in seconds
  DeviationInterval tdev_interval;
  PowerLawNoise noise = PowerLawNoise::WhiteFrequency;
};

struct StabilitySummary {
  const char* readings = "";  // which readings: "reciprocal readings"
  int64_t gates = 0;          // full gates whose word counts (ok, keyed or none), with a reading
  int64_t keyed_gates = 0;    // of them, those marked keyed
  int64_t left_out = 0;       // gates of the counter screen left out: each a gap
  int64_t runs = 0;           // stretches of counted gates between gaps
  double mean_hz = 0, sd_hz = 0, min_hz = 0, max_hz = 0;
  // The fitted readings of those gates that have one: how many, their mean
  // and its standard error (their spread over the root of their number).
  int64_t fit_gates = 0;
  double fit_mean_hz = 0, fit_sem_hz = 0;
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

struct ReadingStatistics {
  bool seen_main = false;             // a reading of the counter screen came
  const char* readings = "reciprocal readings";
  // All counted gates, at every step.
  int64_t gates = 0, keyed_gates = 0;
  double mean_hz = 0, m2 = 0, min_hz = 0, max_hz = 0;
  int64_t fit_gates = 0;
  double fit_mean_hz = 0, fit_m2 = 0;
  int64_t left_out = 0;
  // The series of the deviations: gates of the first counted gate's step.
  int adev_step_hz = 0;
  int64_t other_step_gates = 0;
  bool in_run = false;
  int64_t runs = 0;
  double last_s = 0;
  double spacing_sum_s = 0;
  int64_t spacings = 0;
  DeviationSeries series;
  bool limits = false;
  int64_t below = 0, above = 0;
};

// Which reading of a gate the statistics take (BestReading), and whether
// the gate counts: a full gate with a reading whose word counts
// (WordCounts: "ok", "keyed", or none, as the generated inputs).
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
