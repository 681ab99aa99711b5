#include "host/inputs/capture_clock.h"

#include <algorithm>

namespace {

// Blocks come late by a few milliseconds, differently each time: the drift
// is judged on their lateness smoothed over ten seconds.
constexpr double kSmoothingNs = 10e9;
// Within 25 ms the map is the card's clock alone: no correction at all.
constexpr double kDeadBandNs = 25e6;
// Beyond it, the rate follows the excess with a one-minute time constant;
// a card is never taken to be more than 0.1 % off.
constexpr double kCorrectionNs = 60e9;
constexpr double kMaxCorrection = 1e-3;

void Rebase(CaptureClock* c, int64_t sample, double ns_per_sample) {
  c->base_real_ns = CaptureClockRealNs(*c, static_cast<double>(sample));
  c->base_sample = sample;
  c->ns_per_sample = ns_per_sample;
}

}  // namespace

void CaptureClockStart(CaptureClock* c, int rate_hz) {
  *c = CaptureClock{};
  c->nominal_ns_per_sample = c->ns_per_sample = 1e9 / rate_hz;
}

double CaptureClockRealNs(const CaptureClock& c, double position) {
  return c.base_real_ns + (position - static_cast<double>(c.base_sample)) * c.ns_per_sample;
}

void CaptureClockArrival(CaptureClock* c, int64_t arrival_ns, int64_t samples) {
  const double lateness = static_cast<double>(arrival_ns) - CaptureClockRealNs(*c, static_cast<double>(samples));
  if (!c->fixed) {
    // The least late block tells best when its last sample was taken.
    if (!c->started || lateness < 0) c->base_real_ns += lateness;
    c->started = true;
    c->last_samples = samples;
    return;
  }
  const double weight = std::min(1.0, (samples - c->last_samples) * c->nominal_ns_per_sample / kSmoothingNs);
  c->last_samples = samples;
  c->lateness_ns += weight * (lateness - c->lateness_ns);
  double excess = 0;
  if (c->lateness_ns > kDeadBandNs) excess = c->lateness_ns - kDeadBandNs;
  if (c->lateness_ns < -kDeadBandNs) excess = c->lateness_ns + kDeadBandNs;
  const double correction = std::clamp(excess / kCorrectionNs, -kMaxCorrection, kMaxCorrection);
  Rebase(c, samples, c->nominal_ns_per_sample * (1 + correction));
}

void CaptureClockFix(CaptureClock* c) {
  c->fixed = true;
  c->lateness_ns = 0;
}
