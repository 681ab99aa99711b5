#include "host/signal/front_end.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;
// The frame is the shortest power of two of at least this long: long enough
// to tell mains hum from a tone a few hertz away.
constexpr double kFrameSeconds = 0.3;
constexpr double kLowestHz = 20;
constexpr double kHighestFraction = 0.49;
// A partial stands this far above the spectrum's median and above its
// neighbourhood's median (power ratios).
constexpr double kAboveFloor = 316;  // 25 dB
constexpr double kAboveNeighbours = 100;
constexpr int kNeighbourBins = 256;
constexpr size_t kMostPeaks = 12;
constexpr size_t kMostMaxima = 24;
// The fundamental is looked for at most at a quarter of the strongest
// partial, and only where it is within 15 dB of it: deeper searches take
// aliased partials of bright tones for a fundamental.
constexpr int kDeepestSubharmonic = 4;
constexpr double kSubharmonicWithin = 0.0316;  // -15 dB
// A tone this far under the hum (or the distortion of quantised hum) is no
// reason to take the hum for interference.
constexpr double kToneBesideHum = 1e-5;  // -50 dB
constexpr double kTwoTonesWithin = 0.25;        // -6 dB
constexpr double kSecondToneWithin = 0.01;      // -20 dB
constexpr double kSidebandFraction = 0.05;
constexpr double kNoisyBelow = 10;              // band SNR, 10 dB
constexpr double kWeakBelow = 3.16e-5;          // -90 dBFS
constexpr double kSilentBelow = 1e-7;
// Edges stop where the band-passed tone is below the noise in its band or
// 60 dB under its peak in the block for longer than a short dip.
constexpr double kGateAboveNoise = 2;
constexpr double kGateUnderPeak = 1e-6;
constexpr double kOnsetUnderPeak = 0.01;  // -20 dB
constexpr double kCoastSeconds = 0.02;
constexpr double kCoastPeriods = 10;
constexpr double kSettlePeriods = 8;
constexpr double kSettleSeconds = 0.01;
constexpr double kClipLevel = 0.99;
constexpr double kTransientRatio = 6;

using Complex = std::complex<float>;

struct Peak {
  int bin;
  double power;
  double hz;
  bool hum;
};

}  // namespace

struct FrontEndWork {
  int size = 0;  // the zero-padded frame, twice the frame
  float* in = nullptr;
  fftwf_complex* spectrum = nullptr;
  fftwf_plan forward = nullptr;
  // Inverse transforms of the band moved down to 0 Hz, one per power of two.
  static constexpr int kSizes = 24;
  fftwf_complex* base_in = nullptr;
  fftwf_complex* base_out = nullptr;
  fftwf_plan inverse[kSizes] = {};
  std::vector<float> power;
  std::vector<float> scratch;
  std::vector<double> window_energy;
};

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

void FrontEndStart(FrontEnd* f, double rate_hz, double min_amplitude) {
  FrontEndStop(f);
  *f = FrontEnd{};
  f->rate_hz = rate_hz;
  f->min_amplitude = min_amplitude;
  f->frame = 2048;
  while (f->frame < kFrameSeconds * rate_hz) f->frame *= 2;
  f->hop = f->frame / 2;
  f->context = (f->frame - f->hop) / 2;
  FrontEndWork* w = f->work = new FrontEndWork;
  w->size = 2 * f->frame;
  w->in = fftwf_alloc_real(w->size);
  std::fill(w->in, w->in + w->size, 0.0f);
  w->spectrum = fftwf_alloc_complex(w->size / 2 + 1);
  w->forward = fftwf_plan_dft_r2c_1d(w->size, w->in, w->spectrum, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
  w->base_in = fftwf_alloc_complex(w->size);
  w->base_out = fftwf_alloc_complex(w->size);
  for (int bits = 4; (1 << bits) <= w->size && bits < FrontEndWork::kSizes; ++bits)
    w->inverse[bits] = fftwf_plan_dft_1d(1 << bits, w->base_in, w->base_out, FFTW_BACKWARD, FFTW_ESTIMATE);
  w->power.resize(w->size / 2 + 1);
  f->buffer.assign(f->context, 0.0f);  // silence before the first sample
  f->buffer_start = -f->context;
}

void FrontEndStop(FrontEnd* f) {
  FrontEndWork* w = f->work;
  if (!w) return;
  fftwf_destroy_plan(w->forward);
  for (auto plan : w->inverse)
    if (plan) fftwf_destroy_plan(plan);
  fftwf_free(w->in);
  fftwf_free(w->spectrum);
  fftwf_free(w->base_in);
  fftwf_free(w->base_out);
  delete w;
  f->work = nullptr;
}

namespace {

// One frame: samples [start, start + frame) of the stream, the block
// [start + context, start + context + hop) the one it answers for.
struct Frame {
  int64_t start;
  const float* samples;
  int count;  // the real samples in it; the rest is the silence after the end
};

double Wrap(double radians) { return radians - kTwoPi * std::floor((radians + kPi) / kTwoPi); }

Complex Bin(const FrontEndWork& w, int k) {
  int half = w.size / 2;
  if (k < 0) return std::conj(Complex(w.spectrum[-k][0], w.spectrum[-k][1]));
  if (k > half) return std::conj(Complex(w.spectrum[w.size - k][0], w.spectrum[w.size - k][1]));
  return Complex(w.spectrum[k][0], w.spectrum[k][1]);
}

// The power spectrum of the frame under a Hann window, from the spectrum of
// the unwindowed, zero-padded one: the window is three lines two bins apart.
void HannPower(FrontEndWork* w) {
  const int half = w->size / 2;
  const fftwf_complex* x = w->spectrum;
  for (int k = 0; k <= half; ++k) {
    if (k < 2 || k > half - 2) {
      Complex v = 0.5f * Bin(*w, k) - 0.25f * (Bin(*w, k - 2) + Bin(*w, k + 2));
      w->power[k] = v.real() * v.real() + v.imag() * v.imag();
      continue;
    }
    float re = 0.5f * x[k][0] - 0.25f * (x[k - 2][0] + x[k + 2][0]);
    float im = 0.5f * x[k][1] - 0.25f * (x[k - 2][1] + x[k + 2][1]);
    w->power[k] = re * re + im * im;
  }
}

double Median(std::vector<float>* values) {
  if (values->empty()) return 0;
  auto middle = values->begin() + values->size() / 2;
  std::nth_element(values->begin(), middle, values->end());
  return *middle;
}

bool Near(double hz, double target) { return std::fabs(hz - target) <= 0.02 * target; }

// Mains hum: 50 or 60 Hz and its low harmonics, once the mains frequency
// itself is there (a 300 Hz tone alone is no hum).
void MarkHum(std::vector<Peak>* peaks) {
  for (double mains : {50.0, 60.0}) {
    bool present = false;
    for (const Peak& p : *peaks) present |= Near(p.hz, mains);
    if (!present) continue;
    for (Peak& p : *peaks)
      for (int h = 1; h <= 6; ++h) p.hum |= Near(p.hz, h * mains);
  }
}

struct Analysis {
  double f0_hz = 0;
  double amplitude = 0;   // of the fundamental's partial, full scale
  double noise_density = 0;  // per-sample variance of white noise at the floor
  bool two_tones = false;
  // The band held: the fundamental's, widened to take in a second tone
  // within 20 dB and an octave of it (the two tones of FSK).
  double low_hz = 0;
  double high_hz = 0;
};

std::vector<Peak> FindPeaks(const FrontEnd& f, double floor_power) {
  FrontEndWork& w = *f.work;
  const double bin_hz = f.rate_hz / w.size;
  int lo = std::max(3, static_cast<int>(std::ceil(kLowestHz / bin_hz)));
  int hi = std::min(w.size / 2 - 3, static_cast<int>(kHighestFraction * f.rate_hz / bin_hz));
  const double floor_min = std::max(floor_power * kAboveFloor,
                                    std::pow(kSilentBelow * f.frame / 4, 2));
  std::vector<Peak> maxima;
  for (int k = lo; k <= hi; ++k) {
    const float* p = &w.power[k];
    if (p[0] > floor_min && p[0] > p[-1] && p[0] >= p[1] && p[0] >= p[-2] && p[0] >= p[2])
      maxima.push_back({k, p[0], 0, false});
  }
  auto stronger = [](const Peak& x, const Peak& y) { return x.power > y.power; };
  if (maxima.size() > kMostMaxima) {
    std::nth_element(maxima.begin(), maxima.begin() + kMostMaxima, maxima.end(), stronger);
    maxima.resize(kMostMaxima);
  }
  std::sort(maxima.begin(), maxima.end(), stronger);
  std::vector<Peak> peaks;
  for (Peak& m : maxima) {
    const int k = m.bin;
    w.scratch.clear();
    for (int j = std::max(1, k - kNeighbourBins); j <= std::min(w.size / 2, k + kNeighbourBins); j += 4)
      w.scratch.push_back(w.power[j]);
    if (m.power < kAboveNeighbours * Median(&w.scratch)) continue;
    const float* p = &w.power[k];
    double a = std::log(p[-1] + 1e-30), b = std::log(p[0] + 1e-30), c = std::log(p[1] + 1e-30);
    double denominator = a - 2 * b + c;
    double offset = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0;
    m.hz = (k + offset) * bin_hz;
    peaks.push_back(m);
    if (peaks.size() == kMostPeaks) break;
  }
  return peaks;
}

// The fundamental of the dominant periodic signal. Hum is interference while
// another tone is there, and the signal when it is alone.
Analysis Analyse(FrontEnd* f) {
  FrontEndWork& w = *f->work;
  HannPower(&w);
  const double bin_hz = f->rate_hz / w.size;
  w.scratch.clear();
  int lo = static_cast<int>(std::ceil(kLowestHz / bin_hz));
  // A sample of the bins is enough for a median (and neighbours of the
  // padded spectrum are not independent anyway).
  for (int k = lo; k < w.size / 2; k += 16) w.scratch.push_back(w.power[k]);
  const double floor_power = Median(&w.scratch);
  Analysis a;
  // Median of an exponential variable is ln 2 of its mean; the Hann window's
  // sum of squares is 3/8 of the frame.
  a.noise_density = floor_power / std::log(2.0) / (0.375 * f->frame);
  std::vector<Peak> all = FindPeaks(*f, floor_power);
  MarkHum(&all);
  std::vector<Peak> peaks;
  for (const Peak& p : all)
    if (!p.hum && p.power >= kToneBesideHum * all[0].power) peaks.push_back(p);
  if (peaks.empty()) peaks = all;
  if (peaks.empty()) return a;
  const Peak& strongest = peaks[0];
  const Peak* fundamental = &strongest;
  for (int k = kDeepestSubharmonic; k >= 2 && fundamental == &strongest; --k) {
    for (const Peak& q : peaks) {
      if (q.power < strongest.power * kSubharmonicWithin) continue;
      if (std::fabs(q.hz * k - strongest.hz) <= 0.015 * strongest.hz + 2 * k * bin_hz) {
        fundamental = &q;
        break;
      }
    }
  }
  a.f0_hz = fundamental->hz;
  a.amplitude = 4 * std::sqrt(fundamental->power) / f->frame;
  a.low_hz = a.high_hz = a.f0_hz;
  for (const Peak& r : peaks) {
    if (r.power < strongest.power * kSecondToneWithin) continue;
    double ratio = r.hz / a.f0_hz;
    double n = std::round(ratio);
    bool harmonic = n >= 1 && std::fabs(ratio - n) <= 0.02 * n + 2 * bin_hz / a.f0_hz;
    bool sideband = std::fabs(ratio - 1) <= kSidebandFraction;
    if (harmonic || sideband) continue;
    if (r.power >= strongest.power * kTwoTonesWithin) a.two_tones = true;
    if (ratio > 0.5 && ratio < 2) {
      a.low_hz = std::min(a.low_hz, r.hz);
      a.high_hz = std::max(a.high_hz, r.hz);
    }
  }
  return a;
}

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

// Where the band-pass has settled after the start of the stream.
double Settled(const FrontEnd& f, double omega) {
  return std::max(kSettlePeriods * kTwoPi / omega, kSettleSeconds * f.rate_hz);
}

// The phase rate over the settled periods after the start, which carries the
// first phase back to the first sample better than the spectrum's estimate.
double RateAfterStart(const FrontEnd& f, const fftwf_complex* y, int decimation, double carrier, double omega,
                      int64_t frame_start) {
  const int begin = f.context, end = f.context + f.hop;
  int from = begin;
  while (from < end && frame_start + from < Settled(f, omega)) from += decimation;
  const int to = from + static_cast<int>(std::ceil(Settled(f, omega) / decimation)) * decimation;
  if (from == begin || to >= end) return 0;
  double advance = 0;
  for (int i = from; i < to; i += decimation) {
    double a = std::atan2(y[i / decimation][1], y[i / decimation][0]) + carrier * i;
    double b = std::atan2(y[i / decimation + 1][1], y[i / decimation + 1][0]) + carrier * (i + decimation);
    advance += omega * decimation + Wrap(b - a - omega * decimation);
  }
  return advance / (to - from);
}

// A phase sample of the band-passed tone at stream position `position`;
// `on` false where the tone is below the gate. Through a short dip (the
// trough of deep AM, a burst of noise) the phase runs on at the fundamental's
// rate; a longer one stops the edges until the tone is back, and that
// stretch is no-signal.
void Track(FrontEnd* f, double position, double raw_phase, double omega, bool on, bool strong, double max_coast,
           FrontEndOutput* out) {
  // Edges start only where the tone is near its full level: the band-pass's
  // response spreads a little before an onset.
  if (!f->tracking && !strong) on = false;
  if (on && !f->started && f->first_on < 0) f->first_on = position;
  if (!on && !f->tracking) {
    if (f->silent_from < 0) f->silent_from = static_cast<int64_t>(position);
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
    // phase is taken once it has, and carried back to the first sample.
    double settled = Settled(*f, omega);
    if (!f->started && position < settled) return;
    // Carried back to where the tone was first seen.
    double back = f->started ? 0 : position - f->first_on;
    f->started = true;
    f->tracking = true;
    f->phase = raw_phase - kTwoPi * std::floor(raw_phase / kTwoPi) - (f->back_omega > 0 ? f->back_omega : omega) * back;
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

// The band-passed analytic signal over the block, decimated: the band moved
// down to 0 Hz and transformed back at the smallest size that holds it.
// Gives the tone's mean power and that of the noise in the band.
void Edges(FrontEnd* f, const Frame& frame, const Analysis& a, FrontEndOutput* out, double* power_mean,
           double* noise_power) {
  FrontEndWork& w = *f->work;
  const double bin_hz = f->rate_hz / w.size;
  Band band = BandAround(a.low_hz, a.high_hz);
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
  *noise_power = 4 * a.noise_density * gain_squares / w.size;
  double sum = 0, most = 0;
  int points = 0;
  for (int i = f->context; i < f->context + f->hop; i += decimation) {
    const fftwf_complex& y = w.base_out[i / decimation];
    double power = y[0] * y[0] + y[1] * y[1];
    sum += power;
    most = std::max(most, power);
    ++points;
  }
  *power_mean = points ? sum / points : 0;
  double gate = f->min_amplitude >= 0
                    ? f->min_amplitude * f->min_amplitude
                    : std::max({kGateAboveNoise * *noise_power, kGateUnderPeak * most, kSilentBelow * kSilentBelow});
  const double omega = kTwoPi * a.f0_hz / f->rate_hz;
  const double carrier = kTwoPi * k0 / w.size;
  const double max_coast = std::max(kCoastSeconds * f->rate_hz, kCoastPeriods * f->rate_hz / a.f0_hz);
  if (!f->started) f->back_omega = RateAfterStart(*f, w.base_out, decimation, carrier, omega, frame.start);
  for (int i = f->context; i < f->context + f->hop; i += decimation) {
    const fftwf_complex& y = w.base_out[i / decimation];
    double raw = std::atan2(y[1], y[0]) + carrier * i;
    double power = y[0] * y[0] + y[1] * y[1];
    Track(f, static_cast<double>(frame.start + i), raw, omega, power > gate, power > std::max(gate, kOnsetUnderPeak * most),
          max_coast, out);
  }
  int64_t end = frame.start + f->context + f->hop;
  if (!f->tracking && f->silent_from >= 0 && f->silent_from < end) {
    out->stretches.push_back({f->silent_from, end, SignalQuality::NoSignal, 0});
    f->silent_from = end;
  }
}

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

void ProcessFrame(FrontEnd* f, const Frame& frame, FrontEndOutput* out) {
  FrontEndWork& w = *f->work;
  // The second half stays zero: the forward transform keeps its input.
  std::copy(frame.samples, frame.samples + frame.count, w.in);
  std::fill(w.in + frame.count, w.in + f->frame, 0.0f);
  fftwf_execute(w.forward);
  Analysis a = Analyse(f);
  const int64_t begin = frame.start + f->context;
  const int64_t end = begin + f->hop;
  if (a.f0_hz <= 0) {
    f->tracking = false;
    f->silent_from = -1;
    out->stretches.push_back({begin, end, SignalQuality::NoSignal, 0});
    return;
  }
  double power_mean = 0, noise = 0;
  Edges(f, frame, a, out, &power_mean, &noise);
  const double period = f->rate_hz / a.f0_hz;
  SignalQuality q = SignalQuality::Ok;
  if (a.amplitude < kWeakBelow) q = SignalQuality::Weak;
  if (Clipped(frame, f->context, std::min(frame.count, f->context + f->hop), period)) q = SignalQuality::Clipped;
  if (noise > 0 && power_mean < (1 + kNoisyBelow) * noise) q = SignalQuality::Noisy;
  if (a.two_tones) q = SignalQuality::TwoTones;
  out->stretches.push_back({begin, end, q, a.f0_hz});
  Transients(f, frame, period, out);
}

void Run(FrontEnd* f, bool finishing, FrontEndOutput* out) {
  for (;;) {
    int64_t frame_start = f->done - f->context;
    int64_t available = f->buffer_start + static_cast<int64_t>(f->buffer.size());
    int offset = static_cast<int>(frame_start - f->buffer_start);
    int count = static_cast<int>(std::min<int64_t>(f->frame, available - frame_start));
    if (count < f->frame && !(finishing && f->done < f->fed)) break;
    Frame frame{frame_start, f->buffer.data() + offset, std::max(0, count)};
    ProcessFrame(f, frame, out);
    f->done += f->hop;
    f->edges_done = f->tracking ? static_cast<int64_t>(std::floor(f->last_position)) : f->done;
    // Until the first phase is placed, the edges back to the tone's start are still to come.
    if (!f->started && f->first_on >= 0) f->edges_done = static_cast<int64_t>(std::floor(f->first_on));
    // Keep what the next frame needs.
    int64_t keep_from = f->done - f->context;
    int drop = static_cast<int>(std::clamp<int64_t>(keep_from - f->buffer_start, 0, f->buffer.size()));
    f->buffer.erase(f->buffer.begin(), f->buffer.begin() + drop);
    f->buffer_start += drop;
  }
}

}  // namespace

void FrontEndFeed(FrontEnd* f, const float* samples, size_t count, FrontEndOutput* out) {
  f->buffer.insert(f->buffer.end(), samples, samples + count);
  f->fed += static_cast<int64_t>(count);
  Run(f, false, out);
}

void FrontEndFinish(FrontEnd* f, FrontEndOutput* out) {
  Run(f, true, out);
  f->edges_done = f->done;
  // The edges after the last sample belong to the silence that follows.
  while (!out->edges.empty() && out->edges.back().position >= static_cast<double>(f->fed)) out->edges.pop_back();
}
