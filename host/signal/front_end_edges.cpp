// The front end's edge stage: the zero-phase band-pass around the
// fundamental (in the frequency domain, decimated to the band), the phase
// tracker carried from block to block, and one edge per half cycle placed
// between samples.
#include <algorithm>
#include <cmath>

#include "host/signal/front_end_stages.h"

namespace front_end {

namespace {

// Edges stop where the band-passed tone is below the noise in its band or
// 60 dB under its peak in the block for longer than a short dip.
constexpr double kGateAboveNoise = 2;
constexpr double kGateUnderPeak = 1e-6;
constexpr double kOnsetUnderPeak = 0.01;  // -20 dB
constexpr double kCoastSeconds = 0.02;
constexpr double kCoastPeriods = 10;
constexpr double kSettlePeriods = 8;
constexpr double kSettleSeconds = 0.01;
constexpr double kSettleSkirts = 2;

double Wrap(double radians) { return radians - kTwoPi * std::floor((radians + kPi) / kTwoPi); }

// The zero-phase band around the fundamental: flat from 0.85 to 1.2 times
// it, raised-cosine skirts that reach zero before the second harmonic and
// below the octave under it; widened, from the lower tone to the higher.
struct Band {
  double lo0, lo1, hi1, hi0;
};

Band BandAround(double low_hz, double high_hz) {
  double lo1 = 0.85 * low_hz, hi1 = 1.2 * high_hz;
  return {std::max(0.0, lo1 - std::max(0.2 * low_hz, 15.0)), lo1, hi1,
          std::min(1.9 * high_hz, hi1 + std::max(0.4 * high_hz, 15.0))};
}

// The band-pass kept inside the band of the choice: a skirt that would
// reach past its edge ends there instead, half-way from the edge to the
// fundamental at the latest.
Band WithinChoice(Band b, double f0_hz, const FrontEndBand& choice) {
  double floor_hz = choice.low_hz, ceiling_hz = choice.high_hz;
  if (choice.exclude_high_hz > 0 && f0_hz > choice.exclude_high_hz) floor_hz = std::max(floor_hz, choice.exclude_high_hz);
  if (choice.exclude_high_hz > 0 && f0_hz < choice.exclude_low_hz)
    ceiling_hz = ceiling_hz > 0 ? std::min(ceiling_hz, choice.exclude_low_hz) : choice.exclude_low_hz;
  if (b.lo0 < floor_hz) {
    b.lo0 = floor_hz;
    b.lo1 = std::max(b.lo1, 0.5 * (floor_hz + f0_hz));
  }
  if (ceiling_hz > 0 && b.hi0 > ceiling_hz) {
    b.hi0 = ceiling_hz;
    b.hi1 = std::min(b.hi1, 0.5 * (ceiling_hz + f0_hz));
  }
  b.lo1 = std::min(b.lo1, b.hi1);
  return b;
}

double BandGain(double hz, const Band& b) {
  if (hz <= b.lo0 || hz >= b.hi0) return 0;
  if (hz < b.lo1) return 0.5 - 0.5 * std::cos(kPi * (hz - b.lo0) / (b.lo1 - b.lo0));
  if (hz > b.hi1) return 0.5 + 0.5 * std::cos(kPi * (hz - b.hi1) / (b.hi0 - b.hi1));
  return 1;
}

void Emit(FrontEnd* f, double position, FrontEndOutput* out) {
  f->low = !f->low;
  out->edges.push_back({position, f->low});
  f->next_edge += kPi;
}

// Where the band-pass has settled after the start of the stream: a band
// kept narrow by the choice rings for longer, some two periods of the
// width of its narrowest skirt.
double Settled(const FrontEnd& f, double omega) {
  return std::max({kSettlePeriods * kTwoPi / omega, kSettleSeconds * f.rate_hz, f.band_settle});
}

// Before the first edge: the phase's advance from the first settled sample
// on; true once it has run for `length` samples.
bool MeasureStartRate(FrontEnd* f, double position, double raw_phase, double omega, double length) {
  if (f->start_from < 0) {
    f->start_from = position;
    f->start_advance = 0;
  } else {
    double step = position - f->start_last;
    f->start_advance += omega * step + Wrap(raw_phase - f->start_raw - omega * step);
  }
  f->start_last = position;
  f->start_raw = raw_phase;
  return position - f->start_from >= length;
}

// A phase sample of the band-passed tone at stream position `position`;
// `on` false where the tone is below the gate. Through a short dip (the
// trough of deep AM, a burst of noise) the phase runs on at the fundamental's
// rate; a longer one stops the edges until the tone is back, and that
// stretch is no-signal. Two tones taking turns (FSK) have no one rate to
// carry the first phase back at: their edges start where they are first
// strong.
void Track(FrontEnd* f, double position, double raw_phase, double omega, bool on, bool strong, double max_coast,
           bool one_rate, FrontEndOutput* out) {
  // Edges start only where the tone is near its full level: the band-pass's
  // response spreads a little before an onset.
  const bool heard = on;
  if (!f->tracking && !strong) on = false;
  if (on && !f->started && f->first_on < 0) f->first_on = position;
  if (!on && !f->tracking) {
    // Under the onset level but over the gate is no silence.
    if (!heard && f->silent_from < 0) f->silent_from = static_cast<int64_t>(position);
    // Through a short dip the measurement runs on.
    if (position - f->start_last > max_coast) f->start_from = -1;
    return;
  }
  if (!on && f->coast_from < 0) f->coast_from = position;
  if (!on && position - f->coast_from > max_coast) {
    f->tracking = false;
    f->silent_from = static_cast<int64_t>(f->coast_from);
    return;
  }
  if (on) f->coast_from = -1;
  if (!f->tracking) {
    if (f->silent_from >= 0 && position > f->silent_from)
      out->stretches.push_back({f->silent_from, static_cast<int64_t>(position), SignalQuality::NoSignal, 0});
    f->silent_from = -1;
    // The band-pass has not settled at the very start of the stream: the
    // phase is taken once it has, and carried back to where the tone was
    // first seen at the rate it then keeps over the settled periods (which
    // the spectrum of a frame that starts in silence gives less well).
    double settled = Settled(*f, omega);
    double back = 0, rate = omega;
    if (!f->started && one_rate) {
      if (position < settled) return;
      if (!MeasureStartRate(f, position, raw_phase, omega, settled)) return;
      back = position - f->first_on;
      rate = f->start_advance / (position - f->start_from);
    }
    f->started = true;
    f->tracking = true;
    f->phase = raw_phase - kTwoPi * std::floor(raw_phase / kTwoPi) - rate * back;
    f->phase_max = f->phase;
    // Falling edges at pi/2, rising ones at 3pi/2: the next one not made yet.
    double target = f->low ? 1.5 * kPi : 0.5 * kPi;
    f->next_edge = target + kTwoPi * std::ceil((f->phase - target) / kTwoPi);
    if (f->next_edge <= f->phase) f->next_edge += kTwoPi;
    f->last_position = position - back;
    if (back == 0) return;
  }
  double step = position - f->last_position;
  double expected = omega * step;
  double phase = f->phase + expected + (on ? Wrap(raw_phase - f->phase - expected) : 0);
  if (phase > f->phase_max) {
    while (f->next_edge <= phase)
      Emit(f, f->last_position + (f->next_edge - f->phase) / (phase - f->phase) * step, out);
    f->phase_max = phase;
  }
  f->phase = phase;
  f->last_position = position;
  if (f->phase > 1e6) {
    double turns = kTwoPi * std::floor(f->phase / kTwoPi);
    f->phase -= turns;
    f->phase_max -= turns;
    f->next_edge -= turns;
  }
}

// The envelope's spread over points [from, to), a share of its mean: small
// for a tone or a modem, half for band-limited noise, more for a tone's band
// that leaves the other tone of FSK out.
double EnvelopeSpread(const fftwf_complex* y, int from, int to) {
  double sum = 0, squares = 0;
  for (int i = from; i < to; ++i) {
    double power = y[i][0] * y[i][0] + y[i][1] * y[i][1];
    sum += std::sqrt(power);
    squares += power;
  }
  const int n = to - from;
  if (n <= 1 || sum <= 0) return 1;
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, squares / n - mean * mean)) / mean;
}

}  // namespace

// The band-passed analytic signal over the frame, decimated: the band moved
// down to 0 Hz and transformed back at the smallest size that holds it.
BandLevels BandPass(FrontEnd* f, const Analysis& a) {
  FrontEndWork& w = *f->work;
  const double bin_hz = f->rate_hz / w.size;
  const Band free_band =
      a.band_signal ? Band{0.8 * a.low_hz, a.low_hz, a.high_hz, 1.2 * a.high_hz} : BandAround(a.low_hz, a.high_hz);
  Band band = WithinChoice(free_band, a.f0_hz, f->band);
  const double skirt_hz = std::max(1.0, std::min(band.lo1 - band.lo0, band.hi0 - band.hi1));
  const bool narrowed = band.lo0 != free_band.lo0 || band.hi0 != free_band.hi0;
  f->band_settle = narrowed ? kSettleSkirts * f->rate_hz / skirt_hz : 0;
  int k0 = std::max(1, static_cast<int>(std::floor(band.lo0 / bin_hz)));
  int k1 = std::min(w.size / 2, static_cast<int>(std::ceil(band.hi0 / bin_hz)));
  int bits = 4;
  // A widened band is sampled twice as often: its phase turns further from
  // the fundamental's between two samples.
  const int needed = (a.high_hz > a.low_hz ? 2 : 1) * (k1 - k0 + 1);
  while ((1 << bits) < needed && (1 << bits) < w.size) ++bits;
  const int n = 1 << bits;
  const int decimation = w.size / n;
  double gain_squares = 0;
  for (int j = 0; j < n; ++j) {
    int k = k0 + j;
    double g = k <= k1 ? BandGain(k * bin_hz, band) : 0;
    gain_squares += g * g;
    Complex v = k <= k1 ? Bin(w, k) * static_cast<float>(2 * g / w.size) : Complex(0, 0);
    w.base_in[j][0] = v.real();
    w.base_in[j][1] = v.imag();
  }
  fftwf_execute(w.inverse[bits]);
  BandLevels levels;
  levels.noise_power = 4 * a.noise_density * gain_squares / w.size;
  levels.decimation = decimation;
  levels.carrier = kTwoPi * k0 / w.size;
  double sum = 0, most = 0;
  int points = 0;
  for (int i = f->context; i < f->context + f->hop; i += decimation) {
    const fftwf_complex& y = w.base_out[i / decimation];
    double power = y[0] * y[0] + y[1] * y[1];
    sum += power;
    most = std::max(most, power);
    ++points;
  }
  levels.tone_power = points ? sum / points : 0;
  levels.most = most;
  levels.spread = EnvelopeSpread(w.base_out, f->context / decimation, (f->context + f->hop) / decimation);
  levels.gate = f->min_amplitude >= 0
                    ? f->min_amplitude * f->min_amplitude
                    : std::max({kGateAboveNoise * levels.noise_power, kGateUnderPeak * most, kSilentBelow * kSilentBelow});
  return levels;
}

void TrackBlock(FrontEnd* f, const Frame& frame, const Analysis& a, const BandLevels& levels, FrontEndOutput* out) {
  const FrontEndWork& w = *f->work;
  const int decimation = levels.decimation;
  const double omega = kTwoPi * a.f0_hz / f->rate_hz;
  const double max_coast = std::max(kCoastSeconds * f->rate_hz, kCoastPeriods * f->rate_hz / a.f0_hz);
  const double strong = std::max(levels.gate, kOnsetUnderPeak * levels.most);
  for (int i = f->context; i < f->context + f->hop; i += decimation) {
    const fftwf_complex& y = w.base_out[i / decimation];
    double raw = std::atan2(y[1], y[0]) + levels.carrier * i;
    double power = y[0] * y[0] + y[1] * y[1];
    Track(f, static_cast<double>(frame.start + i), raw, omega, power > levels.gate, power > strong, max_coast,
          a.high_hz <= a.low_hz, out);
  }
  int64_t end = frame.start + f->context + f->hop;
  if (!f->tracking && f->silent_from >= 0 && f->silent_from < end) {
    out->stretches.push_back({f->silent_from, end, SignalQuality::NoSignal, 0});
    f->silent_from = end;
  }
}

}  // namespace front_end
