// The front end's quality stage: the word of each block (weak, clipped,
// noisy, two tones) and the transient stretches around clicks and steps.
#include <algorithm>
#include <cmath>

#include "host/signal/front_end_stages.h"

namespace front_end {

namespace {

constexpr double kNoisyBelow = 10;      // band SNR, 10 dB
constexpr double kWeakBelow = 3.16e-5;  // -90 dBFS
constexpr double kClipLevel = 0.99;
constexpr double kTransientRatio = 6;
constexpr double kStepOfPeak = 0.2;
// A level step: 20 dB between the tone's power just before and just after,
// where it is no more than 50 dB under the block's peak on both sides.
constexpr double kLevelStep = 100;
constexpr double kStepFloor = 1e-5;
constexpr double kNearGapSeconds = 0.03;
constexpr double kDipBack = 4;  // 6 dB
// A drop-out's edge: the samples under a sixteenth of the power beside it
// over a millisecond or so, and back at a quarter of it.
constexpr double kDropSpanSeconds = 0.001;
constexpr double kDropUnder = 1.0 / 16;
constexpr double kDropBackTo = 0.25;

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

// Frame sample `at` lies near a gap of a keyed tone (its band-passed power
// quiet somewhere close by): the key going down or up is no click or step.
bool NearGap(const FrontEndState& f, const BandLevels& levels, int at) {
  const fftwf_complex* y = f.work->base_out;
  const int d = levels.decimation, reach = static_cast<int>(kNearGapSeconds * f.rate_hz);
  const double quiet = GapLevel(levels);
  for (int i = std::max(0, at - reach) / d; i <= std::min(f.frame - 1, at + reach) / d; ++i)
    if (y[i][0] * y[i][0] + y[i][1] * y[i][1] < quiet) return true;
  return false;
}

// Frame sample `at` is the edge of a drop-out the tone came back from:
// the samples fall silent on one side of it (under a sixteenth of the power
// on the other) and are back at a quarter of it within a dip's length. Such
// a cut is no click: the phase ran on through the dip, and came back where
// it was heading or said slip.
bool AtDropOut(const FrontEndState& f, const Frame& frame, const Analysis& a, int at) {
  const double period = f.rate_hz / a.f0_hz;
  // Whole periods, some millisecond long, so that a tone's mean square is
  // the same wherever the span starts.
  const int span = std::max(1, static_cast<int>(std::lround(period * std::ceil(kDropSpanSeconds * f.rate_hz / period))));
  const int dip = static_cast<int>(DipSamples(f, a.f0_hz));
  const auto power = [&](int from) {
    from = std::clamp(from, 0, std::max(0, frame.count - span));
    double sum = 0;
    for (int i = from; i < std::min(frame.count, from + span); ++i) sum += double(frame.samples[i]) * frame.samples[i];
    return sum / span;
  };
  const double before = power(at - span), after = power(at + span);
  const bool drops = after < kDropUnder * before, rises = before < kDropUnder * after;
  if (!drops && !rises) return false;
  const double level = std::max(before, after);
  for (int t = 0; t <= dip + span; t += span)
    if (power(drops ? at + span + t : at - 2 * span - t) >= kDropBackTo * level) return true;
  return false;
}

}  // namespace

SignalQuality BlockQuality(const FrontEndState& f, const Frame& frame, const Analysis& a, const BandLevels& levels) {
  const double period = f.rate_hz / a.f0_hz;
  SignalQuality q = SignalQuality::Ok;
  if (a.amplitude < kWeakBelow) q = SignalQuality::Weak;
  if (Clipped(frame, f.context, std::min(frame.count, f.context + f.hop), period)) q = SignalQuality::Clipped;
  if (levels.band_noise_power > 0 && levels.tone_power < (1 + kNoisyBelow) * levels.band_noise_power)
    q = SignalQuality::Noisy;
  if (a.two_tones || a.neighbour) q = SignalQuality::TwoTones;
  return q;
}

// Clicks and steps: bursts in the second difference that the period before
// and after do not have (a square wave's own corners repeat each period).
void Transients(FrontEndState* f, const Frame& frame, const Analysis& a, const BandLevels& levels, FrontEndOutput* out) {
  FrontEndWork& w = *f->work;
  const double period = f->rate_hz / a.f0_hz;
  const int window = std::max(8, static_cast<int>(f->rate_hz / 1400));
  // Whole periods, enough of them that the spans compared do not overlap.
  const int shift = static_cast<int>(std::lround(period * std::ceil((3 * window + 1) / period)));
  // Running sums of the squared second difference over the block and a
  // period and two windows either side of it.
  const int first = std::max(2, f->context - shift - window);
  const int length = std::min(frame.count, f->context + f->hop + shift + 2 * window);
  std::vector<double>& sums = w.window_energy;
  sums.assign(length + 1, 0.0);
  double peak = 0;
  for (int i = first; i < length; ++i) {
    double d2 = 0;
    if (frame.start + i - 2 >= 0) d2 = frame.samples[i] - 2.0 * frame.samples[i - 1] + frame.samples[i - 2];
    sums[i + 1] = sums[i] + d2 * d2;
    peak = std::max(peak, static_cast<double>(std::fabs(frame.samples[i])));
  }
  // A step of a fifth of the peak (a click of about a twelfth) or more: a
  // smaller one (an effect's delay moving by a sample) leaves the phase be.
  const double least = 2 * std::pow(kStepOfPeak * peak, 2);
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
    if (e > kTransientRatio * std::max({median, before, after}) && e > least && !NearGap(*f, levels, s) &&
        !AtDropOut(*f, frame, a, s)) {
      int64_t at = frame.start + s;
      int64_t margin = std::max<int64_t>(f->rate_hz * 0.005, 3 * period);
      out->stretches.push_back({std::max<int64_t>(0, at - margin), at + window + margin, SignalQuality::Transient,
                                0});
      s += shift;
    }
  }
}

// A level step that a click detector does not see (a drop at a zero
// crossing): the band-passed tone's mean power in a window before a short
// gap and in one after it. A tone that stops or starts is not a step: the
// tone is there on both sides. Nor is a dip the phase runs on through: the
// tone back at its level (within 6 dB) a dip's length after a drop, or
// there a dip's length before a rise.
void LevelSteps(const FrontEndState& f, const Frame& frame, const Analysis& a, const BandLevels& levels,
                FrontEndOutput* out) {
  const fftwf_complex* y = f.work->base_out;
  const int d = levels.decimation;
  const double period = f.rate_hz / a.f0_hz;
  // A few periods each, within the context either side of the block.
  auto points = [&](double periods, double seconds) {
    double samples = std::clamp(std::max(periods * period, seconds * f.rate_hz), 1.0 * d, f.context / 4.0);
    return std::max(1, static_cast<int>(samples / d));
  };
  const int window = points(4, 0.002), gap = points(6, 0.003);
  const int begin = f.context / d, end = (f.context + f.hop) / d;
  const int dip = static_cast<int>(DipSamples(f, a.f0_hz) / d) + window;
  const int first = std::max(0, begin - gap / 2 - window - dip), last = std::min(f.frame / d - window, end + gap / 2 + window + dip);
  std::vector<double> sums(last - first + 1, 0.0);
  for (int i = first; i < last; ++i) sums[i - first + 1] = sums[i - first] + y[i][0] * y[i][0] + y[i][1] * y[i][1];
  auto mean = [&](int from) {
    from = std::clamp(from, first, last - window);
    return (sums[from + window - first] - sums[from - first]) / window;
  };
  const double floor = std::max(levels.gate, kStepFloor * levels.most);
  auto near = [](double x, double y) { return x < kDipBack * y && y < kDipBack * x; };
  for (int s = begin; s < end; ++s) {
    const int64_t at = frame.start + static_cast<int64_t>(s) * d;
    if (at - (gap / 2 + window) * d < 0) continue;
    double before = mean(s - gap / 2 - window), after = mean(s + gap - gap / 2);
    double low = std::min(before, after), high = std::max(before, after);
    if (low <= floor || high < kLevelStep * low || NearGap(f, levels, s * d)) continue;
    const bool dipped = before > after ? near(mean(s + gap - gap / 2 + dip), before)
                                       : near(mean(s - gap / 2 - window - dip), after);
    if (dipped) continue;
    int64_t margin = std::max<int64_t>(f.rate_hz * 0.005, 3 * period);
    out->stretches.push_back({std::max<int64_t>(0, at - margin), at + margin, SignalQuality::Transient, 0});
    s += gap + window;
  }
}

}  // namespace front_end
