// The stability summary of a run: the statistics of the full gates'
// readings and their overlapping Allan deviation, gathered as the gates end
// and told when the run ends (on standard error, and with --summary as CSV).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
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
};

// Starts gathering for a run. With a summary path, its new file is made
// beside it now, so that a name that cannot be written is said before
// anything runs; false with *error saying why.
bool StartStability(const std::string& summary_path, std::string* error);
// Every reading the log gets, on the counter's thread; allocates nothing.
void StabilityReading(const ReadingSnapshot& reading);
// What was gathered so far.
StabilitySummary StabilityResult();
// The end of a run: the summary on out (nothing when the run saw no gate of
// the counter screen) and into the summary file, renamed over its name.
// False with *error saying why the file could not be written (the target
// then stays as it was).
bool FinishStability(std::FILE* out, std::string* error);
// Forgets what was gathered; an unwritten summary file is removed, its
// target left as it was.
void StopStability();

// The summary as the run ends it: text for a person, and CSV.
void PrintStability(const StabilitySummary& summary, std::FILE* out);
std::string StabilityCsv(const StabilitySummary& summary);
