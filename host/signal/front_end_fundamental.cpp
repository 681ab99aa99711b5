// The front end's spectrum stage: the power spectrum of a frame, its
// partials, and the choice of the fundamental among them (the hum rule, the
// search under the strongest partial, the second tone that widens the band).
#include <algorithm>
#include <cmath>

#include "host/signal/front_end_stages.h"

namespace front_end {

namespace {

constexpr double kLowestHz = 20;
constexpr double kHighestFraction = 0.49;
// A partial stands this far above the spectrum's median and above its
// neighbourhood's median (power ratios).
constexpr double kAboveFloor = 316;  // 25 dB
constexpr double kAboveNeighbours = 100;
constexpr int kNeighbourBins = 256;
constexpr int kNearBins = 48;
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
// The mains series: room over 1/n for the n-th harmonic, the harmonics that
// count as low, and how much stronger than the one below a partial of a
// flat series may be (power ratios).
constexpr double kSeriesRoom = 1.5;
constexpr int kLowHarmonics = 6;
constexpr double kSeriesStep = 1.26;  // 1 dB
constexpr double kTwoTonesWithin = 0.25;        // -6 dB
constexpr double kSecondToneWithin = 0.01;      // -20 dB
constexpr double kSidebandFraction = 0.05;
// A band signal (fast FSK): all but this share of the power in range on
// either side of it, less than three octaves wide, 20 dB over the floor. A
// partial's power is spread over about three bins of the padded Hann
// spectrum.
constexpr double kBandOutside = 0.01;
constexpr double kBandOctaves = 8;
constexpr double kBandAboveFloor = 100;
constexpr double kLineBins = 3;
// The lines of a modulated tone lie within this of its strongest.
constexpr double kModulationFraction = 0.15;
// The band held around one steady line (one that moved less than half its
// main lobe since the block before): --near's default width, and no wider
// than the line's own band; a line beside it within 40 dB is kept out, a
// main lobe clear of the band's edge, where the band can still hold the
// tone's own lobe flat and a skirt as wide. A pair of lines mirrored about
// the fundamental (within a lobe and 6 dB) is its tremolo, not neighbours.
constexpr double kSteadyLobes = 0.5;
constexpr double kKeptOutWithin = 1e-4;   // -40 dB
constexpr double kNeighbourWithin = 1e-3; // -30 dB
// A harmonic of the fundamental folded back by the sample rate (the
// distortion of a tone a few steps of the quantiser high) is the tone's own.
constexpr int kFoldedHarmonics = 64;
// A tone's own band reaches some seven tenths of it either side.
constexpr double kOwnBandFraction = 0.7;
constexpr double kMirrorPower = 4;         // 6 dB

using Peak = FrontEndPartial;

// The power spectrum of the frame under a Hann window, from the spectrum of
// the unwindowed, zero-padded one: the window is three lines two bins apart.
// The bins at either end reach past the spectrum's ends (its mirror); the
// rest, in one plain pass.
void HannPower(FrontEndWork* w) {
  const int half = w->size / 2;
  const fftwf_complex* x = w->spectrum;
  for (int k : {0, 1, half - 1, half}) {
    Complex v = 0.5f * Bin(*w, k) - 0.25f * (Bin(*w, k - 2) + Bin(*w, k + 2));
    w->power[k] = v.real() * v.real() + v.imag() * v.imag();
  }
  float* power = w->power.data();
  for (int k = 2; k <= half - 2; ++k) {
    float re = 0.5f * x[k][0] - 0.25f * (x[k - 2][0] + x[k + 2][0]);
    float im = 0.5f * x[k][1] - 0.25f * (x[k - 2][1] + x[k + 2][1]);
    power[k] = re * re + im * im;
  }
}

bool Near(double hz, double target) { return std::fabs(hz - target) <= 0.02 * target; }

// Mains hum: 50 or 60 Hz, once it is there (a 300 Hz tone alone is no hum),
// and the partials at whole multiples of it that a periodic mains waveform
// has. A low harmonic belongs to it while it is not stronger than a 1/n
// series (with room), as squares and sawtooths have; a higher one only as
// part of the series (the harmonic one or two below it belongs too), or where
// it is not stronger than that one (a pulse's flat series). A tone well above
// that line, or alone far up, is a tone of its own.
void MarkHum(std::vector<Peak>* peaks, double bin_hz) {
  for (double mains : {50.0, 60.0}) {
    const Peak* base = nullptr;
    for (const Peak& p : *peaks)
      if (!base && Near(p.hz, mains)) base = &p;
    if (!base) continue;
    const double base_hz = base->hz, base_power = base->power;
    std::vector<int> multiple(peaks->size(), 0);
    for (size_t i = 0; i < peaks->size(); ++i) {
      const Peak& p = (*peaks)[i];
      double n = std::round(p.hz / base_hz);
      if (n >= 1 && std::fabs(p.hz - n * base_hz) <= std::max(0.01 * p.hz, 3 * bin_hz)) multiple[i] = static_cast<int>(n);
    }
    std::vector<size_t> order;
    for (size_t i = 0; i < peaks->size(); ++i)
      if (multiple[i] > 0) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return multiple[x] < multiple[y]; });
    // The strongest member of the series at each multiple, 0 where none.
    std::vector<double> powers;
    for (size_t i : order) {
      const int n = multiple[i];
      if (static_cast<int>(powers.size()) <= n) powers.resize(n + 1, 0.0);
      Peak& p = (*peaks)[i];
      const double below = std::max(powers[n - 1], n >= 2 ? powers[n - 2] : 0.0);
      const bool under_line = p.power <= base_power * std::pow(kSeriesRoom / n, 2);
      const bool chained = below > 0;
      const bool flat = chained && p.power <= kSeriesStep * below;
      bool in = n == 1 ? &p == base || p.power <= base_power : (under_line && (n <= kLowHarmonics || chained)) || flat;
      if (!in) continue;
      p.hum = true;
      powers[n] = std::max(powers[n], p.power);
    }
  }
}

// A peak 20 dB above most of the spectrum close by (three quarters of it,
// but its own lobe): a line. A band of noise (a receiver's filter) has bumps
// far above the spectrum's floor outside it, at its edges too, but none so
// far above the noise around them. In a frame that holds the head of the
// stream, where the onset there spreads the lines' skirts, above half of
// it. Of the frame alone, as the partials are (they may be read ahead).
// Counted, not sorted, as UnderNeighbours.
bool StandsClear(const FrontEndState& f, int k) {
  const FrontEndWork& w = *f.work;
  const bool first = w.stream_head;
  int values = 0, under = 0;
  const double power = w.power[k];
  for (int j = std::max(1, k - kNearBins); j <= std::min(w.size / 2, k + kNearBins); j += 2) {
    if (std::abs(j - k) <= kLineBins) continue;
    ++values;
    under += power >= kAboveNeighbours * static_cast<double>(w.power[j]);
  }
  return values == 0 || under > (first ? values / 2 : 3 * values / 4);
}

// The partial at bin k is less than kAboveNeighbours times the median of
// every fourth bin around it. Counted, not sorted: the test holds of the
// median exactly when it holds of at least the upper half of the values,
// as it holds of every value above one that it holds of.
bool UnderNeighbours(const FrontEndWork& w, int k, double power) {
  int values = 0, above = 0;
  for (int j = std::max(1, k - kNeighbourBins); j <= std::min(w.size / 2, k + kNeighbourBins); j += 4) {
    ++values;
    above += power < kAboveNeighbours * static_cast<double>(w.power[j]);
  }
  return values > 0 && above >= values - values / 2;
}

std::vector<Peak> FindPeaks(const FrontEndState& f, double floor_power) {
  FrontEndWork& w = *f.work;
  const double bin_hz = f.rate_hz / w.size;
  int lo = std::max(3, static_cast<int>(std::ceil(kLowestHz / bin_hz)));
  int hi = std::min(w.size / 2 - 3, static_cast<int>(kHighestFraction * f.rate_hz / bin_hz));
  const double floor_min = std::max(floor_power * kAboveFloor,
                                    std::pow(kSilentBelow * f.frame / 4, 2));
  std::vector<Peak> maxima;
  for (int k = lo; k <= hi; ++k) {
    const float* p = &w.power[k];
    if (p[0] > floor_min && p[0] > p[-1] && p[0] >= p[1] && p[0] >= p[-2] && p[0] >= p[2] && InBand(f.band, k * bin_hz))
      maxima.push_back({k, p[0], 0, false, false});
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
    if (UnderNeighbours(w, k, m.power)) continue;
    const float* p = &w.power[k];
    double a = std::log(p[-1] + 1e-30), b = std::log(p[0] + 1e-30), c = std::log(p[1] + 1e-30);
    double denominator = a - 2 * b + c;
    double offset = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0;
    m.hz = (k + offset) * bin_hz;
    m.line = StandsClear(f, k);
    peaks.push_back(m);
    if (peaks.size() == kMostPeaks) break;
  }
  return peaks;
}

// Three or more lines around the fundamental, evenly spaced (a line may be
// missing, as the carrier of wide FM is): one tone under vibrato, tremolo or
// a chorus, whose lines are its sidebands, not tones of their own.
bool Modulated(const std::vector<Peak>& peaks, double f0_hz, double least_power, double bin_hz) {
  std::vector<double> lines;
  for (const Peak& p : peaks)
    if (p.power >= least_power && std::fabs(p.hz / f0_hz - 1) <= kModulationFraction) lines.push_back(p.hz);
  if (lines.size() < 3) return false;
  std::sort(lines.begin(), lines.end());
  double spacing = lines[1] - lines[0];
  for (size_t i = 2; i < lines.size(); ++i) spacing = std::min(spacing, lines[i] - lines[i - 1]);
  if (spacing < 2 * bin_hz) return false;
  for (size_t i = 1; i < lines.size(); ++i) {
    double gap = lines[i] - lines[i - 1], m = std::round(gap / spacing);
    if (std::fabs(gap - m * spacing) > std::max(bin_hz, 0.05 * spacing) * m) return false;
  }
  return true;
}

int LowestBin(const FrontEndState& f) { return std::max(3, static_cast<int>(std::ceil(kLowestHz * f.work->size / f.rate_hz))); }
int HighestBin(const FrontEndState& f) {
  return std::min(f.work->size / 2 - 3, static_cast<int>(kHighestFraction * f.work->size));
}

// Whether a line at hz has a mirror about f0 of about its power.
bool Mirrored(const std::vector<Peak>& peaks, const Peak& line, double f0_hz, double lobe_hz) {
  for (const Peak& p : peaks)
    if (std::fabs(p.hz + line.hz - 2 * f0_hz) <= lobe_hz && p.power * kMirrorPower >= line.power &&
        p.power <= kMirrorPower * line.power)
      return true;
  return false;
}

bool FoldedHarmonic(const FrontEndState& f, double hz, double f0_hz, double lobe_hz) {
  for (int n = 2; n <= kFoldedHarmonics; ++n) {
    const double folded = std::fabs(std::remainder(n * f0_hz, f.rate_hz));
    if (std::fabs(folded - hz) <= lobe_hz) return true;
  }
  return false;
}

// A line the frame before showed too, within a lobe: a click or a dip
// spreads lines over the spectrum of one frame that the next does not have.
bool Stays(const FrontEndState& f, const Peak& line, double lobe_hz) {
  for (int i = 0; i < f.previous_lines; ++i)
    if (std::fabs(f.previous_lines_hz[i] - line.hz) <= lobe_hz) return true;
  return false;
}

void KeepLines(FrontEndState* f, const std::vector<Peak>& peaks) {
  f->previous_lines = 0;
  for (const Peak& p : peaks)
    if (f->previous_lines < FrontEndState::kLines) f->previous_lines_hz[f->previous_lines++] = p.hz;
}

// The line is steady: it moved less than half its main lobe since the block
// before.
bool Steady(const FrontEndState& f, const Peak& line, double lobe_hz) {
  return f.steady_hz > 0 && std::fabs(line.hz - f.steady_hz) <= kSteadyLobes * lobe_hz;
}

// The narrowed band around one steady line (Analysis::hold_low_hz).
void Narrow(const FrontEndState& f, const std::vector<Peak>& peaks, const Peak& fundamental, Analysis* a) {
  const double lobe_hz = MainLobeHz(f);
  const double f0_power = fundamental.power;
  // Before the first edge a tone is narrowed round at once only where that
  // keeps a line out of the band it would have (hum, a neighbour, the other
  // of two tones); a clean one starts in its own band, whose start is
  // shortest.
  const bool first = f.steady_hz <= 0 && !f.started;
  if (a->modulated || (!first && !Steady(f, fundamental, lobe_hz))) return;
  const FrontEndBand near = BandNear(a->f0_hz);
  double below = a->f0_hz - near.low_hz, above = near.high_hz - a->f0_hz;
  const double least = 2 * lobe_hz;
  bool keeps_out = false;
  for (const Peak& p : peaks) {
    const double distance = p.hz - a->f0_hz;
    const bool stays = f.previous_lines == 0 || Stays(f, p, lobe_hz);
    if (std::fabs(distance) <= lobe_hz || p.power < kKeptOutWithin * f0_power || !p.line || !stays) continue;
    if (Mirrored(peaks, p, a->f0_hz, lobe_hz)) continue;
    keeps_out = keeps_out || std::fabs(distance) < kOwnBandFraction * a->f0_hz;
    const double room = std::fabs(distance) - lobe_hz;
    if (distance > 0) above = std::min(above, room);
    if (distance < 0) below = std::min(below, room);
    if (room < least && p.power >= kNeighbourWithin * f0_power && !FoldedHarmonic(f, p.hz, a->f0_hz, lobe_hz))
      a->neighbour = true;
  }
  if (first && !keeps_out) {
    a->neighbour = false;
    return;
  }
  a->hold_low_hz = a->f0_hz - std::max(below, least);
  a->hold_high_hz = a->f0_hz + std::max(above, least);
}

}  // namespace

double MainLobeHz(const FrontEndState& f) { return 2 * f.rate_hz / f.frame; }

double Median(std::vector<float>* values) {
  if (values->empty()) return 0;
  auto middle = values->begin() + values->size() / 2;
  std::nth_element(values->begin(), middle, values->end());
  return *middle;
}

void ReadPartials(FrontEndState* f) {
  HannPower(f->work);
  FrontEndWork& w = *f->work;
  const double bin_hz = f->rate_hz / w.size;
  w.scratch.clear();
  int lo = static_cast<int>(std::ceil(kLowestHz / bin_hz));
  // A sample of the bins is enough for a median (and neighbours of the
  // padded spectrum are not independent anyway).
  for (int k = lo; k < w.size / 2; k += 16) w.scratch.push_back(w.power[k]);
  w.floor_power = Median(&w.scratch);
  w.partials = FindPeaks(*f, w.floor_power);
  MarkHum(&w.partials, bin_hz);
}

// Hum is interference while another tone is there, and the signal when it
// is alone.
Analysis Analyse(FrontEndState* f) {
  const FrontEndWork& w = *f->work;
  const double bin_hz = f->rate_hz / w.size;
  Analysis a;
  // Median of an exponential variable is ln 2 of its mean; the Hann window's
  // sum of squares is 3/8 of the frame.
  a.noise_density = w.floor_power / std::log(2.0) / (0.375 * f->frame);
  const std::vector<Peak>& all = w.partials;
  if (all.empty()) f->previous_lines = 0;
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
  const bool modulated = Modulated(peaks, a.f0_hz, strongest.power * kSecondToneWithin, bin_hz);
  a.modulated = modulated;
  // A second tone is a line that stays from frame to frame (but in the
  // first frame of a signal, which has none before it): noise has no lines.
  const double lobe_hz = MainLobeHz(*f);
  for (const Peak& r : peaks) {
    if (r.power < strongest.power * kSecondToneWithin || !r.line) continue;
    if (f->previous_lines > 0 && !Stays(*f, r, lobe_hz)) continue;
    double ratio = r.hz / a.f0_hz;
    double n = std::round(ratio);
    bool harmonic = n >= 1 && std::fabs(ratio - n) <= 0.02 * n + 2 * bin_hz / a.f0_hz;
    bool sideband = std::fabs(ratio - 1) <= (modulated ? kModulationFraction : kSidebandFraction);
    if (harmonic || sideband) continue;
    if (r.power >= strongest.power * kTwoTonesWithin) a.two_tones = true;
    if (ratio > 0.5 && ratio < 2) {
      a.low_hz = std::min(a.low_hz, r.hz);
      a.high_hz = std::max(a.high_hz, r.hz);
    }
  }
  Narrow(*f, all, *fundamental, &a);
  KeepLines(f, all);
  return a;
}

// Nearly all the power in range (all but a hundredth either side) in one
// band less than three octaves wide, well above the floor: one signal over
// the whole band, at its mean frequency.
Analysis BandSignal(const FrontEndState& f, double noise_density) {
  const FrontEndWork& w = *f.work;
  const double bin_hz = f.rate_hz / w.size;
  const int lo = LowestBin(f), hi = HighestBin(f);
  Analysis a;
  // Only what the choice of band lets in.
  auto power = [&](int k) { return InBand(f.band, k * bin_hz) ? static_cast<double>(w.power[k]) : 0.0; };
  double total = 0;
  for (int k = lo; k <= hi; ++k) total += power(k);
  if (total <= 0) return a;
  int left = lo, right = hi;
  double below = 0, moment = 0;
  for (int k = lo; k <= hi; ++k) {
    if (below < kBandOutside * total) left = k;
    below += power(k);
    if (below <= (1 - kBandOutside) * total) right = k + 1;
  }
  right = std::min(right, hi);
  double inside = 0;
  for (int k = left; k <= right; ++k) {
    inside += power(k);
    moment += k * power(k);
  }
  const double floor_power = noise_density * std::log(2.0) * 0.375 * f.frame;
  if (inside <= 0 || right > kBandOctaves * left) return a;
  if (inside / (right - left + 1) < kBandAboveFloor * floor_power) return a;
  a.f0_hz = moment / inside * bin_hz;
  a.low_hz = left * bin_hz;
  a.high_hz = right * bin_hz;
  a.amplitude = 4 * std::sqrt(inside / kLineBins) / f.frame;
  a.noise_density = noise_density;
  a.two_tones = true;
  a.band_signal = true;
  return a;
}

}  // namespace front_end
