#include "host/signal/comparator.h"

#include <algorithm>
#include <cmath>

namespace {

// DC removal: a running mean with a 5 Hz corner, far below any tone counted.
constexpr double kMeanCornerHz = 5;
// The automatic threshold: a quarter of the peak, which falls with a quarter
// second time constant when the tone gets quieter.
constexpr double kAutoFraction = 0.25;
constexpr double kPeakDecaySeconds = 0.25;
// Below about -60 dBFS the input counts as silent, whatever its noise does.
constexpr double kThresholdFloor = 0.001;

double Threshold(const ComparatorState& c) {
  if (c.hysteresis >= 0) return c.hysteresis;
  return std::max(kAutoFraction * c.peak, kThresholdFloor);
}

double CrossingFraction(double from, double to, double level) {
  if (to == from) return 1;
  return std::clamp((level - from) / (to - from), 0.0, 1.0);
}

}  // namespace

void ComparatorStart(ComparatorState* c, double rate_hz, double hysteresis) {
  *c = ComparatorState{};
  c->hysteresis = hysteresis;
  constexpr double kTwoPi = 6.283185307179586;
  c->mean_weight = 1 - std::exp(-kTwoPi * kMeanCornerHz / rate_hz);
  c->peak_decay = std::exp(-1 / (kPeakDecaySeconds * rate_hz));
}

bool ComparatorFeed(ComparatorState* c, double sample, double* fraction) {
  if (!c->started) {
    c->started = true;
    c->mean = sample;
  }
  double ac = sample - c->mean;
  c->mean += c->mean_weight * (sample - c->mean);
  c->peak = std::max(std::fabs(ac), c->peak * c->peak_decay);
  double threshold = Threshold(*c);
  bool toggled = false;
  if (!c->high && ac > threshold) {
    *fraction = CrossingFraction(c->last, ac, threshold);
    c->high = toggled = true;
  } else if (c->high && ac < -threshold) {
    *fraction = CrossingFraction(c->last, ac, -threshold);
    c->high = false;
    toggled = true;
  }
  c->last = ac;
  return toggled;
}
