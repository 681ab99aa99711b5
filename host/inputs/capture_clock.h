// The capture's time base: where frame k of a sound card's stream lies on
// the PC's monotonic clock. The card's own sample clock is the measure
// (frame k at a fixed anchor + k / rate), so edge times never move with
// the moment a block of samples happens to reach us. The anchor is the
// earliest arrival seen while the capture starts; after that the map only
// follows a drift between the two clocks that has grown past a dead band,
// and then slowly and smoothly, so that the capture stays within the delay
// at which the counter reads it.
//
// The map runs on the stream's line: its frames, with every gap in the
// stream added where it fell. A block that comes much later than the map
// says is the first after a stall of ours (the server kept the samples:
// they follow in a burst, and the lateness falls back) or after a gap in
// the stream (the server delivered nothing for a time: the lateness stays).
// Which it was is known once the lateness has stopped falling; until then
// the block's frames are in doubt, and the counter reads nothing from them.
#pragma once
#include <cstdint>

#include "host/inputs/card_clock.h"

// What a block's arrival says of the stream.
enum class StreamVerdict : uint8_t {
  Flowing,  // on time, or late and caught up again: no gap
  Doubtful, // later than the map by more than a stall of ours explains yet
  Gap,      // the frames from the doubtful block on came after a gap
};

struct CaptureClock {
  double nominal_ns_per_sample = 0;
  double ns_per_sample = 0;
  // real(line) = base_real_ns + (line - base_sample) * ns_per_sample
  double base_real_ns = 0;
  int64_t base_sample = 0;
  bool started = false;
  bool fixed = false;
  // How late blocks arrive against the map, smoothed over some seconds.
  double lateness_ns = 0;
  int64_t last_samples = 0;
  // The stream's line is its frames plus offset_frames from the last gap on.
  int64_t offset_frames = 0;
  // The lateness of the last blocks: a gap is a step above their least,
  // where a clock that drifts away (a driver that paces by sleeping) only
  // ramps.
  static constexpr int kRecent = 10;
  double recent_ns[kRecent] = {};
  int recent_count = 0;
  double before_doubt_ns = 0;  // their least as the doubt began
  // A doubtful block: its first frame, when it came, and the least
  // lateness since (with when that last fell by more than a little).
  bool doubtful = false;
  int64_t doubtful_frame = 0;
  double doubtful_since_ns = 0;
  double floor_ns = 0;
  double floor_fell_ns = 0;
  // The least line frame the frames after a gap may take: the counter may
  // have read on past the stream's end while nothing came.
  int64_t least_line_after_gap = 0;
  // SDL's disk driver reads a file and sleeps a block's time after each:
  // a block it delivers late was delayed, never lost, so it is no gap.
  bool every_sample_kept = false;
  // The card's clock against the monotonic clock, fed every block.
  CardClock card;
};

void CaptureClockStart(CaptureClock* clock, int rate_hz);
// A block of `frames` frames, the stream's from first_frame on, arrived at
// real time arrival_ns. On Gap, *gap_frames is the gap's length, which the
// line takes from the doubtful block's first frame (clock->doubtful_frame
// before the call) on.
StreamVerdict CaptureClockArrival(CaptureClock* clock, int64_t arrival_ns, int64_t first_frame, int64_t frames,
                                  int64_t* gap_frames = nullptr);
// Ends the start: from now on the anchor stays and only drift is followed.
void CaptureClockFix(CaptureClock* clock);
// The stream ended (the server went away) after `frames` frames; the frames
// of the next stream continue its count after a gap, at line frame
// least_line or later (where the counter may have read on to meanwhile).
void CaptureClockLost(CaptureClock* clock, int64_t frames, int64_t least_line);
// The real (monotonic) time of a line position, fractions included.
double CaptureClockRealNs(const CaptureClock& clock, double line_position);
// The line position of real time t, on the map.
double CaptureClockLineAt(const CaptureClock& clock, double real_ns);
