// The capture's time base: where sample k of a sound card's stream lies on
// the PC's monotonic clock. The card's own sample clock is the measure
// (sample k at a fixed anchor + k / rate), so edge times never move with
// the moment a block of samples happens to reach us. The anchor is the
// earliest arrival seen while the capture starts; after that the map only
// follows a drift between the two clocks that has grown past a dead band,
// and then slowly and smoothly, so that the capture stays within the delay
// at which the counter reads it.
#pragma once
#include <cstdint>

struct CaptureClock {
  double nominal_ns_per_sample = 0;
  double ns_per_sample = 0;
  // real(k) = base_real_ns + (k - base_sample) * ns_per_sample
  double base_real_ns = 0;
  int64_t base_sample = 0;
  bool started = false;
  bool fixed = false;
  // How late blocks arrive against the map, smoothed over some seconds.
  double lateness_ns = 0;
  int64_t last_samples = 0;
};

void CaptureClockStart(CaptureClock* clock, int rate_hz);
// A block arrived at real time arrival_ns, making `samples` samples in all.
void CaptureClockArrival(CaptureClock* clock, int64_t arrival_ns, int64_t samples);
// Ends the start: from now on the anchor stays and only drift is followed.
void CaptureClockFix(CaptureClock* clock);
// The real (monotonic) time of a sample position, fractions included.
double CaptureClockRealNs(const CaptureClock& clock, double position);
