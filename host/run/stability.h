// The stability summary of a run: the statistics of the full gates'
// readings (host/readings/statistics.*), the segments the run falls into,
// and the Allan deviations with their intervals, gathered as the gates end
// and told when the run ends (on standard error, and with --summary as
// CSV). Each segment is also told on standard error as it ends.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "host/readings/readings.h"
#include "host/readings/statistics.h"
#include "host/readings/segments.h"

// The summary keeps this many segments; the rest are told on standard
// error as they end, and counted.
constexpr size_t kMostListedSegments = 1000;
// The most bytes the summary's CSV can take, whatever the run's length (a
// row of at most 128 bytes: the figures before the segments, the three
// deviations at each octave, and at most 24 rows a segment): set aside on
// the disk when its new file is made at the start, as the plot's are.
constexpr int64_t kSummaryMostBytes = (32 + 3 * kDeviationOctaves + 24 * int64_t{kMostListedSegments}) * 128;

// What the summary tells beside the statistics.
struct StabilityReport {
  StabilitySummary statistics;
  Dial dial;                  // --dial: the figures in RF as well
  double nominal_hz = 0;      // --nominal (of RF with a dial): the segments' deviation from it; 0 none
  std::vector<Segment> segments;
  int64_t segments_ended = 0; // with those beyond kMostListedSegments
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
// What was gathered so far.
StabilitySummary StabilityResult();
// The same with the segments that have ended.
StabilityReport StabilityReportSoFar();
// The end of a run: the open segment ended, the summary on out (nothing
// when the run saw no gate of the counter screen, or out is null) and into
// the summary file, renamed over its name. False with *error saying why the
// file could not be written (the target then stays as it was).
bool FinishStability(std::FILE* out, std::string* error);
// Forgets what was gathered; an unwritten summary file is removed, its
// target left as it was.
void StopStability();

// The summary as the run ends it: text for a person, and CSV.
void PrintStability(const StabilityReport& report, std::FILE* out);
std::string StabilityCsv(const StabilityReport& report);
// One segment as standard error tells it when it ends (no line end), made
// in a text of at most kSegmentLineBytes.
constexpr size_t kSegmentLineBytes = 640;
std::string SegmentLine(const Segment& segment, const StabilityReport& report);
