#include "host/readings/deviations.h"

#include <cmath>
#include <utility>

namespace {

// Each term comes from cumulative sums of the run's readings, taken as the
// gates end. A ring of the latest sums holds what the terms up to
// m = kRingSize / 4 need; beyond that the sums are kept per block of
// kCoarseBlock gates, and the terms are taken at every block's end instead
// of at every gate's.
constexpr int64_t kRingSize = int64_t{1} << 16;
constexpr int64_t kCoarseBlock = 1024;
// An averaging time is told while its terms hold at least this many
// adjacent pairs of independent averages (a run of 4m gates holds three).
constexpr int64_t kLeastPairs = 3;

int64_t Gates(int octave) { return int64_t{1} << octave; }

bool IsCoarse(int octave) { return Gates(octave) > kRingSize / 4; }

const DeviationRing& RingFor(const DeviationSeries& s, int octave) { return IsCoarse(octave) ? s.coarse : s.fine; }

long double At(const std::vector<long double>& ring, int64_t k) { return ring[k % kRingSize]; }

void StartRing(DeviationRing* ring) {
  ring->blocks = 0;
  ring->sums[0] = 0;
  ring->phases[0] = 0;
  ring->partial = 0;
  ring->partial_phase = 0;
  ring->partial_gates = 0;
}

void AddValue(Lag1Sums* l, long double z) {
  l->values += 1;
  l->sum += z;
  l->sum_squares += z * z;
  if (l->has_last) {
    l->pairs += 1;
    l->pair_products += l->last * z;
    l->pair_firsts += l->last;
    l->pair_seconds += z;
  }
  l->last = z;
  l->has_last = true;
}

// An average of m gates (less the series' first reading, for all runs
// alike), and its difference from the one before.
void AddAverage(DeviationOctave* o, long double z) {
  if (o->averages.has_last) AddValue(&o->differences, z - o->averages.last);
  AddValue(&o->averages, z);
}

double Lag1(const Lag1Sums& l) {
  if (l.values < 2) return 0;
  const long double mean = l.sum / l.values;
  const long double spread = l.sum_squares - l.values * mean * mean;
  const long double pairs = l.pair_products - mean * (l.pair_firsts + l.pair_seconds) + l.pairs * mean * mean;
  return spread > 0 ? static_cast<double>(pairs / spread) : 0;
}

// At the end of block k of a ring, m blocks to an average: the Allan term
// of the two averages before it, the modified term of the three, and the
// average just complete.
void TakeTerms(DeviationOctave* o, const DeviationRing& ring, int64_t m, long double m_gates, bool window,
               double run_offset) {
  const int64_t k = ring.blocks;
  if (k % m == 0) AddAverage(o, run_offset + (At(ring.sums, k) - At(ring.sums, k - m)) / m_gates);
  if (k < 2 * m) return;
  // m times the Allan difference: the second difference of the run's sum.
  auto second = [&](int64_t at) { return At(ring.sums, at) - 2 * At(ring.sums, at - m) + At(ring.sums, at - 2 * m); };
  const long double difference = second(k) / m_gates;
  o->adev_squares += difference * difference;
  o->adev_terms += 1;
  o->run_adev_terms += 1;
  long double modified = 0;
  if (window) {
    // The last m second differences, kept as a running sum: their size is
    // that of the noise, not of the run's total.
    o->window += second(k);
    if (k >= 3 * m) o->window -= second(k - m);
    if (k < 3 * m - 1) return;
    modified = o->window / (m_gates * m_gates);
  } else {
    // Whole blocks: the sums of the phase over each of the three stretches
    // of m gates, from the run's sums of sums.
    if (k < 3 * m) return;
    const long double third = At(ring.phases, k) - 3 * At(ring.phases, k - m) + 3 * At(ring.phases, k - 2 * m) -
                              At(ring.phases, k - 3 * m);
    modified = third / (m_gates * m_gates);
  }
  o->mdev_squares += modified * modified;
  o->mdev_terms += 1;
  o->run_mdev_terms += 1;
}

// A block complete: the terms of every averaging time this ring serves that
// the run is long enough for. The phase (the run's sum before each gate) is
// summed per block first, so that the large sums of sums take few roundings.
void AddToRing(DeviationSeries* s, DeviationRing* ring, long double y, long double phase, bool coarse) {
  ring->partial += y;
  ring->partial_phase += phase;
  if (++ring->partial_gates < ring->block) return;
  const long double total = At(ring->sums, ring->blocks) + ring->partial;
  const long double phases = At(ring->phases, ring->blocks) + ring->partial_phase;
  ring->blocks += 1;
  ring->sums[ring->blocks % kRingSize] = total;
  ring->phases[ring->blocks % kRingSize] = phases;
  ring->partial = 0;
  ring->partial_phase = 0;
  ring->partial_gates = 0;
  for (int octave = 0; octave < kDeviationOctaves; ++octave) {
    if (IsCoarse(octave) != coarse) continue;
    const int64_t m = Gates(octave) / ring->block;
    if (ring->blocks < m) break;
    TakeTerms(&s->octaves[octave], *ring, m, static_cast<long double>(Gates(octave)), !coarse,
              s->run_first - s->series_first);
  }
}

void CloseRunOf(DeviationOctave* o, int octave) {
  const int64_t m = Gates(octave), stride = IsCoarse(octave) ? kCoarseBlock : 1;
  for (int n = 0; n < kNoiseModels; ++n) {
    const auto noise = static_cast<PowerLawNoise>(n);
    o->adev_spread[n] += RunSpread(Estimator::Allan, noise, m, stride, o->run_adev_terms);
    o->mdev_spread[n] += RunSpread(Estimator::Modified, noise, m, stride, o->run_mdev_terms);
  }
  o->run_adev_terms = o->run_mdev_terms = 0;
  o->window = 0;
  o->averages.has_last = o->differences.has_last = false;
}

double Edf(int64_t terms, double spread) { return spread > 0 ? static_cast<double>(terms) * terms / spread : 0; }

}  // namespace

void StartDeviations(DeviationSeries* series) {
  *series = DeviationSeries{};
  series->fine.block = 1;
  series->coarse.block = kCoarseBlock;
  for (DeviationRing* ring : {&series->fine, &series->coarse}) {
    ring->sums.assign(kRingSize, 0);
    ring->phases.assign(kRingSize, 0);
  }
}

bool DeviationsStarted(const DeviationSeries& series) { return !series.fine.sums.empty(); }

void ClearDeviations(DeviationSeries* series) {
  DeviationSeries kept = std::move(*series);
  *series = DeviationSeries{};
  series->fine = std::move(kept.fine);
  series->coarse = std::move(kept.coarse);
}

void AddDeviationReading(DeviationSeries* s, double y) {
  if (!s->in_run) {
    s->in_run = true;
    s->run_sum = 0;
    s->run_first = y;
    if (!s->started) s->series_first = y;
    s->started = true;
    StartRing(&s->fine);
    StartRing(&s->coarse);
  }
  const long double relative = static_cast<long double>(y) - s->run_first, phase = s->run_sum;
  s->run_sum += relative;
  AddToRing(s, &s->fine, relative, phase, false);
  AddToRing(s, &s->coarse, relative, phase, true);
}

void EndDeviationRun(DeviationSeries* s) {
  if (!s->in_run) return;
  s->in_run = false;
  for (int octave = 0; octave < kDeviationOctaves; ++octave) CloseRunOf(&s->octaves[octave], octave);
}

std::vector<DeviationFigure> DeviationFigures(const DeviationSeries& s) {
  std::vector<DeviationFigure> figures;
  PowerLawNoise noise = PowerLawNoise::WhiteFrequency;
  for (int octave = 0; octave < kDeviationOctaves; ++octave) {
    const DeviationOctave& o = s.octaves[octave];
    const int64_t m_blocks = Gates(octave) / RingFor(s, octave).block;
    if (o.adev_terms == 0 || (o.adev_terms - 1) / m_blocks + 1 < kLeastPairs) break;
    DeviationFigure f;
    f.gates = Gates(octave);
    f.stride = RingFor(s, octave).block;
    f.adev_terms = o.adev_terms;
    f.avar = static_cast<double>(o.adev_squares / (2 * o.adev_terms));
    f.mdev_terms = o.mdev_terms;
    f.mvar = o.mdev_terms > 0 ? static_cast<double>(o.mdev_squares / (2 * o.mdev_terms)) : 0;
    f.averages = o.averages.values;
    f.differences = o.differences.values;
    f.lag1 = Lag1(o.averages);
    f.difference_lag1 = Lag1(o.differences);
    NoiseClues clues;
    clues.m = f.gates;
    clues.ratio = f.avar > 0 ? f.mvar / f.avar : 1;
    clues.averages = f.averages;
    clues.lag1 = f.lag1;
    clues.differences = f.differences;
    clues.difference_lag1 = f.difference_lag1;
    clues.shorter = noise;
    f.noise = noise = NoiseAt(clues);
    // The open run's share, as if it ended now.
    const int n = static_cast<int>(noise);
    const double adev_spread = o.adev_spread[n] + RunSpread(Estimator::Allan, noise, f.gates, f.stride, o.run_adev_terms);
    const double mdev_spread =
        o.mdev_spread[n] + RunSpread(Estimator::Modified, noise, f.gates, f.stride, o.run_mdev_terms);
    f.adev_edf = Edf(f.adev_terms, adev_spread);
    f.mdev_edf = Edf(f.mdev_terms, mdev_spread);
    figures.push_back(f);
  }
  return figures;
}
