// The sound card's sample clock against the PC's monotonic clock, measured
// all the time from the frames delivered and when they arrived. A block
// never arrives before its last frame was taken, and most come some
// milliseconds late (scheduling, the server's buffering), now and then one
// much later: so each stretch of frames (a bin) keeps only its least late
// block, and a line fitted through those minima, with the bins far off it
// left out, gives the card's rate. Its uncertainty comes from the scatter
// of the minima about the line, widened where neighbours lean the same way,
// with Student's factor for the few bins of a short stretch.
//
// A monotonic clock disciplined by NTP (chrony, ntpd) runs within a few ppm
// or better of true time, so the card's error against it is, to that, the
// card's error against true time (host/inputs/system_clock.h says whether
// the system clock is disciplined).
#pragma once
#include <cstdint>

#include "host/readings/input.h"

constexpr int kCardClockBins = 512;
constexpr int kCardClockLeastBins = 6;
// A bin holds this many seconds of frames at first; when all bins are
// full, neighbours merge and each holds twice as many. A server's
// deliveries beat with its own timers over some seconds: a bin spans
// several beats, so that its least late block lies on the card's line.
constexpr double kCardClockBinSeconds = 10.0;

struct CardClockPoint {
  double frame = 0;     // the block's last frame, from the stretch's first
  double arrival = 0;   // ns from the stretch's first arrival
};

struct CardClock {
  double nominal_ns_per_frame = 0;
  int64_t bin_frames = 0;
  // The stretch of the stream measured: frames counted from its first block.
  bool begun = false;
  int64_t first_frame = 0;
  int64_t first_arrival_ns = 0;
  // Bins filled, each its least late block, and the one filling now.
  CardClockPoint bins[kCardClockBins];
  int filled = 0;
  bool current_has = false;
  int64_t current_bin = 0;
  CardClockPoint current;
  double current_lateness = 0;
  CardClockFigures figures;
};

void CardClockStart(CardClock* clock, int rate_hz);
// A block whose last frame is `end_frame` (the stream's count) arrived at
// arrival_ns. Returns true when a bin was closed and the figures renewed.
bool CardClockArrival(CardClock* clock, int64_t end_frame, int64_t arrival_ns);
// The stream may now come from another card (after a gap, a move to
// another source, a server started again): measured afresh.
void CardClockRestart(CardClock* clock);
// The line fitted through the bins' minima, as figures.
CardClockFigures CardClockFit(const CardClockPoint* points, int count, double nominal_ns_per_frame);
