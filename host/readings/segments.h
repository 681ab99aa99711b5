// A run falls into segments: stretches of gates that read the same tone.
// A segment ends where the signal goes (a gate without an edge, or marked
// no-signal), where the precision step changes, where the reading moves to
// another tone, and after kMostSegmentGates readings.
//
// Another tone: a reading further from the segment's level (the median of
// its last kLevelReadings readings, so that a drift is followed) than
// kJumpSeconds would move it in its gate (100 ppm at the 1 Hz step, whose
// gate is about a second; 0.5 % at the 50 Hz step), when the reading after
// it is that far away too; the next segment begins with it. A lone reading
// that far away, with the next one back at the level, stays in the
// segment, where the outlier rule (host/readings/reading_figures.h) judges
// it. A tone that glides further than the bound in every gate makes a
// segment of each gate.
#pragma once
#include <cstdint>
#include <vector>

#include "host/readings/reading_figures.h"
#include "host/readings/readings.h"

constexpr double kJumpSeconds = 100e-6;
// An outlier lies at least this far off in its gate's timing (10 ppm at the
// 1 Hz step), whatever the spread of the others.
constexpr double kLeastOutlierSeconds = 10e-6;
constexpr int kLevelReadings = 8;
constexpr int64_t kMostSegmentGates = int64_t{1} << 16;

// What a gate of the run is to the segments.
enum class SegmentGateKind {
  Counted,     // a full gate of the counter screen with a reading that counts
  LeftOut,     // a gate of the counter screen that does not count (a key's, a marked one, one without a reading)
  SignalGone,  // a full gate of the counter screen without an edge, or marked no-signal
  OtherView,   // a scope chart readout: in no segment, and no end of one
};

struct SegmentGate {
  SegmentGateKind kind = SegmentGateKind::Counted;
  double seconds = 0;        // machine time of the gate's end
  double hz = 0;             // the reading, for a counted gate
  int precision_hz = 1;
  bool has_utc = false;      // live inputs: the wall-clock time of the gate's end
  int64_t utc_ms = 0;
};

struct Segment {
  int number = 0;            // 1, 2, ... in the run
  double start_s = 0;        // the start of its first gate (the end of the reading before)
  double end_s = 0;          // the end of its last gate
  bool has_utc = false;
  int64_t start_utc_ms = 0, end_utc_ms = 0;
  int precision_hz = 1;
  int64_t left_out = 0;      // gates of the counter screen in it that did not count
  ReadingFigures figures;    // of its counted readings: used, outliers, median, mean ...
};

// The segment under way, for the displays: its running mean and standard
// error (every reading taken so far, before the outlier rule).
struct SegmentSoFar {
  bool open = false;
  int number = 0;
  int64_t gates = 0;
  double mean_hz = 0;
  double sem_hz = 0;
};

struct PendingReading {
  bool any = false;
  SegmentGate gate;
  double start_s = 0;        // the end of the reading before it
};

struct Segmenter {
  // The readings of the open segment, made at the start.
  std::vector<double> seconds, hz, scratch;
  size_t readings = 0;
  bool open = false;
  Segment current;
  RunningMean running;
  int64_t left_out_before = 0;   // left out while no segment was open, since the signal last went
  PendingReading pending;
  double last_s = 0;             // the end of the last gate of any kind
  int numbered = 0;
};

// What a reading of the run is to the segments: a scope chart readout is of
// another view; a full gate of the counter screen without an edge (it
// counted none and has no reading) or marked no-signal is the signal gone; one that counts in the statistics
// (CountedHz) is counted with its reading; every other gate is left out.
SegmentGate SegmentGateOf(const ReadingSnapshot& reading);

// Made ready for a run; nothing is allocated after it.
void StartSegments(Segmenter* segmenter);
// One gate. True when it ended a segment, which is then in *ended.
bool SegmentGateEnded(Segmenter* segmenter, const SegmentGate& gate, Segment* ended);
// The run's end: true with the open segment in *ended, if there is one.
bool FinishSegments(Segmenter* segmenter, Segment* ended);
SegmentSoFar CurrentSegment(const Segmenter& segmenter);
