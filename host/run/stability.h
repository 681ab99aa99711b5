// The stability summary of a run: the statistics of the full gates'
// readings, the segments the run falls into, and the overlapping Allan
// deviation, the modified Allan deviation and the time deviation with
// their confidence intervals, gathered as the gates end and told when the
// run ends (on standard error, and with --summary as CSV). Each segment is
// also told on standard error as it ends.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/readings/readings.h"
#include "host/run/confidence.h"
#include "host/run/segments.h"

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

// A segments' list keeps this many; the rest are told on standard error
// as they end and counted.
constexpr size_t kMostListedSegments = 1000;

struct StabilitySummary {
  const char* readings = "";  // which readings: "reciprocal readings"
  int64_t gates = 0;          // full gates whose word counts, with a reading
  int64_t keyed_gates = 0;    // of them, those marked keyed
  int64_t left_out = 0;       // gates of the counter screen left out: each a gap
  int64_t runs = 0;           // stretches of counted gates between gaps
  double mean_hz = 0, sd_hz = 0, min_hz = 0, max_hz = 0;
  // The Allan deviation takes the gates of one precision step, that of the
  // first counted gate; those of other steps are in the statistics alone.
  int64_t other_step_gates = 0;
  double spacing_s = 0;       // the mean time from one counted gate to the next
  std::vector<AllanPoint> allan;
  Dial dial;                  // --dial: the figures in RF as well
  double nominal_hz = 0;      // --nominal (of RF with a dial): the segments' deviation from it; 0 none
  std::vector<Segment> segments;
  int64_t segments_ended = 0; // also those beyond kMostListedSegments
};

struct StabilitySetup {
  Dial dial;
};

// Starts gathering for a run. With a summary path, its new file is made
// beside it now, so that a name that cannot be written is said before
// anything runs; false with *error saying why.
bool StartStability(const std::string& summary_path, std::string* error, const StabilitySetup& setup = {});
// Every reading the log gets, on the counter's thread; allocates nothing.
void StabilityReading(const ReadingSnapshot& reading);
// What was gathered so far (the segments that have ended).
StabilitySummary StabilityResult();
// The open segment's running figures, for the displays.
SegmentSoFar StabilitySegmentSoFar();
// The end of a run: the open segment ended (told on stderr), the summary on
// out (nothing when the run saw no gate of the counter screen) and into the
// summary file, renamed over its name. False with *error saying why the
// file could not be written (the target then stays as it was).
bool FinishStability(std::FILE* out, std::string* error);
// Forgets what was gathered; an unwritten summary file is removed, its
// target left as it was.
void StopStability();

// The summary as the run ends it: text for a person, and CSV.
void PrintStability(const StabilitySummary& summary, std::FILE* out);
std::string StabilityCsv(const StabilitySummary& summary);
// One segment as standard error tells it when it ends (no line end), made
// in a text of at most kSegmentLineBytes.
constexpr size_t kSegmentLineBytes = 640;
std::string SegmentLine(const Segment& segment, const StabilitySummary& summary);
