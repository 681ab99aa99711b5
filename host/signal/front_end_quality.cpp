// The front end's quality stage: the word of each block (weak, clipped,
// noisy, two tones) and the transient stretches around clicks and steps.
#include <algorithm>
#include <cmath>

#include "host/signal/front_end_stages.h"

const char* QualityWord(SignalQuality quality) {
  switch (quality) {
    case SignalQuality::Ok: return "ok";
    case SignalQuality::Weak: return "weak";
    case SignalQuality::Clipped: return "clipped";
    case SignalQuality::Noisy: return "noisy";
    case SignalQuality::TwoTones: return "two-tones";
    case SignalQuality::Transient: return "transient";
    case SignalQuality::NoSignal: return "no-signal";
  }
  return "";
}

namespace front_end {

namespace {

constexpr double kNoisyBelow = 10;      // band SNR, 10 dB
constexpr double kWeakBelow = 3.16e-5;  // -90 dBFS
constexpr double kClipLevel = 0.99;
constexpr double kTransientRatio = 6;

// Flat tops at full scale, wider than a hundredth of a period.
bool Clipped(const Frame& frame, int from, int to, double period) {
  int run = 1;
  for (int i = from + 1; i < to; ++i) {
    float x = frame.samples[i];
    if (x == frame.samples[i - 1] && std::fabs(x) >= kClipLevel) {
      if (++run >= std::max(3.0, 0.01 * period)) return true;
    } else {
      run = 1;
    }
  }
  return false;
}

}  // namespace

SignalQuality BlockQuality(const FrontEnd& f, const Frame& frame, const Analysis& a, const BandLevels& levels) {
  const double period = f.rate_hz / a.f0_hz;
  SignalQuality q = SignalQuality::Ok;
  if (a.amplitude < kWeakBelow) q = SignalQuality::Weak;
  if (Clipped(frame, f.context, std::min(frame.count, f.context + f.hop), period)) q = SignalQuality::Clipped;
  if (levels.noise_power > 0 && levels.tone_power < (1 + kNoisyBelow) * levels.noise_power) q = SignalQuality::Noisy;
  if (a.two_tones) q = SignalQuality::TwoTones;
  return q;
}

// Clicks and steps: bursts in the second difference that the period before
// and after do not have (a square wave's own corners repeat each period).
void Transients(FrontEnd* f, const Frame& frame, double period, FrontEndOutput* out) {
  FrontEndWork& w = *f->work;
  const int window = std::max(8, static_cast<int>(f->rate_hz / 1400));
  // Whole periods, enough of them that the spans compared do not overlap.
  const int shift = static_cast<int>(std::lround(period * std::ceil((3 * window + 1) / period)));
  // Running sums of the squared second difference over the block and a
  // period and two windows either side of it.
  const int first = std::max(2, f->context - shift - window);
  const int length = std::min(frame.count, f->context + f->hop + shift + 2 * window);
  std::vector<double>& sums = w.window_energy;
  sums.assign(length + 1, 0.0);
  for (int i = first; i < length; ++i) {
    double d2 = 0;
    if (frame.start + i - 2 >= 0) d2 = frame.samples[i] - 2.0 * frame.samples[i - 1] + frame.samples[i - 2];
    sums[i + 1] = sums[i] + d2 * d2;
  }
  auto energy = [&](int from, int to) {
    from = std::clamp(from, first, length);
    to = std::clamp(to, first, length);
    return sums[to] - sums[from];
  };
  const int from = f->context, to = std::min(length, f->context + f->hop);
  if (to - from < window) return;
  w.scratch.clear();
  for (int s = from; s + window <= to; s += window) w.scratch.push_back(energy(s, s + window));
  const double median = Median(&w.scratch);
  for (int s = from; s + window <= to; s += window) {
    // The start of the stream is no step in the signal: a recording cut out
    // of a longer one starts mid-waveform, and what its first samples ring
    // with has no period before it to be told from.
    if (frame.start + s - shift - window < 0) continue;
    double e = energy(s, s + window);
    double before = energy(s - shift - window, s - shift + 2 * window);
    double after = energy(s + shift - window, s + shift + 2 * window);
    if (e > kTransientRatio * std::max({median, before, after}) && e > 0) {
      int64_t at = frame.start + s;
      int64_t margin = std::max<int64_t>(f->rate_hz * 0.005, 3 * period);
      out->stretches.push_back({std::max<int64_t>(0, at - margin), at + window + margin, SignalQuality::Transient,
                                0});
      s += shift;
    }
  }
}

}  // namespace front_end
