#include "tests/support/signals.h"

#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace signals {

namespace {

constexpr double kPi = 3.141592653589793;

double Db(double db) { return std::pow(10.0, db / 20); }

constexpr size_t kMostHarmonics = 2000;

// Every harmonic under half the rate: its amplitude in the wave's series,
// through the low-pass where there is one.
std::vector<double> Harmonics(const Signal& s) {
  const int count = static_cast<int>(0.5 * s.rate_hz / std::max({s.hz, s.sweep_to_hz, s.fsk_hz}) - 1e-9);
  std::vector<double> amplitudes(count + 1, 0.0);
  if (amplitudes.size() > kMostHarmonics) return amplitudes;
  for (int k = 1; k <= count; ++k) {
    double a = 0;
    if (s.shape == Shape::Square && k % 2 == 1) a = 1.0 / k;
    if (s.shape == Shape::Triangle && k % 2 == 1) a = 1.0 / (double(k) * k);
    if (s.shape == Shape::Sawtooth) a = 1.0 / k;
    if (s.shape == Shape::Pulse) a = std::sin(kPi * k * s.duty) / k;
    if (s.lowpass_hz > 0) a /= std::sqrt(1 + std::pow(k * s.hz / s.lowpass_hz, 4));
    amplitudes[k] = a;
  }
  return amplitudes;
}

// The plain wave, where the harmonics of a slow one reach far past what
// matters: its own corners.
double PlainWave(const Signal& s, double theta) {
  double cycle = theta / (2 * kPi) - std::floor(theta / (2 * kPi));
  switch (s.shape) {
    case Shape::Sine: return std::cos(theta);
    case Shape::Square: return cycle < 0.5 ? 1 : -1;
    case Shape::Triangle: return std::fabs(4 * cycle - 2) - 1;
    case Shape::Sawtooth: return cycle < 0.5 ? 2 * cycle : 2 * cycle - 2;
    case Shape::Pulse: return cycle < 0.5 * s.duty || cycle >= 1 - 0.5 * s.duty ? 1 : 0;
  }
  return 0;
}

// The band-limited wave at phase theta, peak near 1: sines for the square
// and the sawtooth, cosines for the triangle and the pulse.
double Wave(const Signal& s, double theta, const std::vector<double>& harmonics) {
  const Shape shape = s.shape;
  if (shape == Shape::Sine) return std::cos(theta);
  if (harmonics.size() > kMostHarmonics) return PlainWave(s, theta);
  const bool cosines = shape == Shape::Triangle || shape == Shape::Pulse;
  double sum = 0;
  // cos and sin of k theta by rotation: hundreds of harmonics of a low tone.
  const double c1 = std::cos(theta), s1 = std::sin(theta);
  double ck = c1, sk = s1;
  for (size_t k = 1; k < harmonics.size(); ++k) {
    sum += harmonics[k] * (cosines ? ck : sk);
    const double next_c = ck * c1 - sk * s1;
    sk = sk * c1 + ck * s1;
    ck = next_c;
  }
  return sum;
}

// White noise through a spectrum of shape `gain` (of the frequency in Hz),
// made and shaped in one transform of the whole signal.
std::vector<double> ShapedNoise(size_t n, double rate_hz, unsigned seed, double (*gain)(double hz, const Signal& s),
                                const Signal& s) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, 1);
  std::vector<float> x(n);
  for (auto& v : x) v = static_cast<float>(normal(random));
  std::vector<fftwf_complex> spectrum(n / 2 + 1);
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), x.data(), spectrum.data(), FFTW_ESTIMATE);
  fftwf_plan back = fftwf_plan_dft_c2r_1d(static_cast<int>(n), spectrum.data(), x.data(), FFTW_ESTIMATE);
  fftwf_execute(forward);
  for (size_t k = 0; k < spectrum.size(); ++k) {
    const float g = static_cast<float>(gain(k * rate_hz / n, s));
    spectrum[k][0] *= g;
    spectrum[k][1] *= g;
  }
  fftwf_execute(back);
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(back);
  return std::vector<double>(x.begin(), x.end());
}

double Brown(double hz, const Signal&) { return 20 / std::max(hz, 20.0); }
double InBand(double hz, const Signal& s) { return hz >= s.band_low_hz && hz <= s.band_high_hz ? 1 : 0; }

void AddShapedNoise(std::vector<double>* x, double tone_power, double snr_db, double (*gain)(double, const Signal&),
                    const Signal& s, unsigned seed) {
  if (snr_db <= kOff || x->empty()) return;
  auto noise = ShapedNoise(x->size(), s.rate_hz, seed, gain, s);
  double power = 0;
  for (double v : noise) power += v * v / noise.size();
  if (power <= 0) return;
  const double scale = std::sqrt(tone_power / power) / Db(snr_db);
  for (size_t i = 0; i < x->size(); ++i) (*x)[i] += scale * noise[i];
}

std::vector<double> Noise(size_t n, bool pink, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, 1);
  std::vector<double> out(n);
  // Pink: white through a sum of first-order low-passes, -3 dB an octave.
  double b[7] = {};
  for (auto& v : out) {
    double white = normal(random);
    if (!pink) {
      v = white;
      continue;
    }
    b[0] = 0.99886 * b[0] + white * 0.0555179;
    b[1] = 0.99332 * b[1] + white * 0.0750759;
    b[2] = 0.96900 * b[2] + white * 0.1538520;
    b[3] = 0.86650 * b[3] + white * 0.3104856;
    b[4] = 0.55000 * b[4] + white * 0.5329522;
    b[5] = -0.7616 * b[5] - white * 0.0168980;
    v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
    b[6] = white * 0.115926;
  }
  return out;
}

void AddNoise(std::vector<double>* x, double tone_power, double snr_db, bool pink, unsigned seed) {
  if (snr_db <= kOff) return;
  auto noise = Noise(x->size(), pink, seed);
  double power = 0;
  for (double v : noise) power += v * v / noise.size();
  double scale = std::sqrt(tone_power / power) / Db(snr_db);
  for (size_t i = 0; i < x->size(); ++i) (*x)[i] += scale * noise[i];
}

// The keying envelope at t: 1 with the key down, raised-cosine edges.
double Key(const std::vector<std::pair<double, double>>& keys, double t, double ramp_s) {
  for (const auto& [begin, end] : keys) {
    if (t < begin || t >= end) continue;
    double edge = std::min(t - begin, end - t);
    return ramp_s > 0 && edge < ramp_s ? 0.5 - 0.5 * std::cos(kPi * edge / ramp_s) : 1;
  }
  return 0;
}

}  // namespace

std::vector<std::pair<double, double>> KeyDown(const Signal& s) {
  std::vector<std::pair<double, double>> keys;
  if (s.key_wpm <= 0) return keys;
  // A dot is 1.2 / wpm seconds; a dash three, the gaps one, three and seven.
  const char* paris[] = {".--.", ".-", ".-.", "..", "..."};
  const double dot = 1.2 / s.key_wpm;
  double t = 0.05;
  while (t < s.seconds) {
    for (const char* letter : paris) {
      for (const char* mark = letter; *mark; ++mark) {
        double length = *mark == '.' ? dot : 3 * dot;
        keys.push_back({t, std::min(t + length, s.seconds)});
        t += length + dot;
      }
      t += 2 * dot;
    }
    t += 4 * dot + s.key_pause_s;
  }
  while (!keys.empty() && keys.back().first >= s.seconds) keys.pop_back();
  return keys;
}

std::vector<double> FallingCrossings(const std::vector<float>& samples) {
  double power = 0;
  for (float v : samples) power += double(v) * v / samples.size();
  const double above = 0.1 * std::sqrt(power);
  std::vector<double> crossings;
  bool armed = false;
  for (size_t i = 1; i < samples.size(); ++i) {
    armed |= samples[i - 1] > above;
    if (armed && samples[i - 1] >= 0 && samples[i] < 0) {
      crossings.push_back(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
      armed = false;
    }
  }
  return crossings;
}

std::vector<float> Samples(const Signal& s) {
  const size_t n = static_cast<size_t>(s.seconds * s.rate_hz);
  const std::vector<double> harmonics = Harmonics(s);
  // The wave's own peak, so that the tone's peak is the level asked for.
  double wave_peak = 0;
  for (int i = 0; i < 4096; ++i)
    wave_peak = std::max(wave_peak, std::fabs(Wave(s, 2 * kPi * i / 4096, harmonics)));
  const double amplitude = Db(s.dbfs) / wave_peak;
  std::vector<double> x(n);
  std::vector<bool> bits(static_cast<size_t>(s.seconds * s.fsk_baud) + 1);
  std::mt19937 random(7);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = random() & 1;
  const auto keys = KeyDown(s);
  double tone_power = 0;
  double fsk_phase = s.start_phase;
  for (size_t i = 0; i < n; ++i) {
    double t = i / s.rate_hz;
    double rate = s.sweep_to_hz > 0 ? (s.sweep_to_hz - s.hz) / s.seconds : 0;
    double theta = 2 * kPi * (s.hz * t + 0.5 * rate * t * t) + s.start_phase;
    if (s.vibrato_hz > 0)
      theta -= s.vibrato_depth_hz / s.vibrato_hz * std::cos(2 * kPi * s.vibrato_hz * t);
    if (s.fsk_hz > 0) {
      theta = fsk_phase;
      const bool mark = s.fsk_baud > 0 ? bits[static_cast<size_t>(t * s.fsk_baud)] : static_cast<int>(t / 0.1) % 2;
      fsk_phase += 2 * kPi * (mark ? s.fsk_hz : s.hz) / s.rate_hz;
    }
    double level = amplitude * (1 - s.am_depth * 0.5 * (1 - std::cos(2 * kPi * 2 * t)));
    if (s.step_at_s >= 0 && t >= s.step_at_s) level *= Db(s.step_db);
    if (t < s.silent_for_s) level = 0;
    if (s.attack_ms > 0) level *= std::clamp((t - s.silent_for_s) / (s.attack_ms * 1e-3), 0.0, 1.0);
    if (s.end_at_s >= 0 && t >= s.end_at_s) level = 0;
    if (s.dropout_ms > 0 && t >= s.dropout_at_s) {
      const double since = std::fmod(t - s.dropout_at_s, s.dropout_every_s);
      if (since < s.dropout_ms * 1e-3) level = 0;
    }
    if (s.key_wpm > 0) level *= Key(keys, t, s.key_ramp_ms * 1e-3);
    double v = level * Wave(s, theta, harmonics);
    if (s.chorus_db > kOff) {
      double delay = 0.02 + 0.002 * (std::fabs(4 * (0.25 * t - std::floor(0.25 * t)) - 2) - 1);
      double behind = t - std::round(delay * s.rate_hz) / s.rate_hz;
      v += level * Db(s.chorus_db) * Wave(s, 2 * kPi * s.hz * behind + s.start_phase, harmonics);
    }
    if (s.harmonic2_db > kOff) v += level * Db(s.harmonic2_db) * std::cos(2 * theta + 0.4);
    if (s.harmonic3_db > kOff) v += level * Db(s.harmonic3_db) * std::cos(3 * theta + 1.1);
    if (s.other_db > kOff) v += amplitude * Db(s.other_db) * std::cos(2 * kPi * s.other_hz * t + 0.7);
    tone_power += v * v / n;
    if (s.hum_db > kOff) {
      double hum = amplitude * Db(s.hum_db) / 1.3;
      double h = 2 * kPi * s.hum_hz * t;
      if (s.hum_series > 0) {
        for (int k = 1; k <= s.hum_series; ++k) v += hum * std::sin(k * h + k) / k;
      } else {
        v += hum * (std::sin(h) + 0.25 * std::sin(3 * h + 0.5) + 0.1 * std::sin(5 * h + 1));
      }
    }
    if (s.dc_step_at_s >= 0 && t >= s.dc_step_at_s) v += 0.25;
    v += s.dc;
    x[i] = v;
  }
  // Without a tone, noise levels are relative to a -20 dBFS sine.
  const double reference = tone_power > 0 ? tone_power : 0.005;
  AddNoise(&x, reference, s.white_snr_db, false, 11);
  AddNoise(&x, reference, s.pink_snr_db, true, 12);
  AddShapedNoise(&x, reference, s.brown_snr_db, Brown, s, 13);
  AddShapedNoise(&x, reference, s.band_snr_db, InBand, s, 14);
  if (s.click_at_s >= 0) x[static_cast<size_t>(s.click_at_s * s.rate_hz)] = 0.99;
  std::vector<float> out(n);
  const double full = s.bits > 0 ? std::pow(2.0, s.bits - 1) : 0;
  for (size_t i = 0; i < n; ++i) {
    double v = std::clamp(x[i], -1.0, 1.0);
    if (full > 0) v = std::clamp(std::round(v * full), -full, full - 1) / full;
    out[i] = static_cast<float>(v);
  }
  return out;
}

bool WriteWav(const std::string& path, const Signal& s) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(s.rate_hz);
  info.channels = 1;
  int subtype = s.bits == 0 ? SF_FORMAT_FLOAT : s.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  auto samples = Samples(s);
  bool written = sf_writef_float(file, samples.data(), samples.size()) == static_cast<sf_count_t>(samples.size());
  return sf_close(file) == 0 && written;
}

}  // namespace signals
