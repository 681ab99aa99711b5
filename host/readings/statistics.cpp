#include "host/readings/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// An averaging time is told while its terms hold at least this many
// adjacent pairs of independent averages (a run of 4m gates holds three).
constexpr int64_t kLeastPairs = 3;

const char* ReadingsName(const ReadingSnapshot& r) { return r.referenced ? "corrected readings" : "reciprocal readings"; }

int64_t Gates(int octave) { return int64_t{1} << octave; }

bool Coarse(int octave) { return Gates(octave) > kAllanRingSize / 4; }

const AllanSumRing& RingFor(const ReadingStatistics& s, int octave) { return Coarse(octave) ? s.coarse : s.fine; }

void StartRun(AllanSumRing* ring) {
  ring->blocks = 0;
  ring->sums[0] = 0;
  ring->partial = 0;
  ring->partial_gates = 0;
}

long double SumAt(const AllanSumRing& ring, int64_t k) { return ring.sums[k % kAllanRingSize]; }

// A block complete: the terms of every averaging time this ring serves that
// the run is long enough for.
void AddToRing(ReadingStatistics* s, AllanSumRing* ring, double y, bool coarse) {
  ring->partial += y;
  if (++ring->partial_gates < ring->block) return;
  const long double total = SumAt(*ring, ring->blocks) + ring->partial;
  ring->blocks += 1;
  ring->sums[ring->blocks % kAllanRingSize] = total;
  ring->partial = 0;
  ring->partial_gates = 0;
  for (int octave = 0; octave < kAllanOctaves; ++octave) {
    if (Coarse(octave) != coarse) continue;
    const int64_t m = Gates(octave) / ring->block;
    if (ring->blocks < 2 * m) break;
    const int64_t k = ring->blocks;
    const long double difference = (SumAt(*ring, k) - 2 * SumAt(*ring, k - m) + SumAt(*ring, k - 2 * m)) / Gates(octave);
    s->octaves[octave].squares += difference * difference;
    s->octaves[octave].terms += 1;
  }
}

void AddToStatistics(ReadingStatistics* s, double hz) {
  s->gates += 1;
  const double delta = hz - s->mean_hz;
  s->mean_hz += delta / s->gates;
  s->m2 += delta * (hz - s->mean_hz);
  s->min_hz = s->gates == 1 ? hz : std::min(s->min_hz, hz);
  s->max_hz = s->gates == 1 ? hz : std::max(s->max_hz, hz);
}

void AddToSeries(ReadingStatistics* s, double hz, double seconds) {
  if (!s->in_run) {
    s->in_run = true;
    s->runs += 1;
    StartRun(&s->fine);
    StartRun(&s->coarse);
  } else {
    s->spacing_sum_s += seconds - s->last_s;
    s->spacings += 1;
  }
  s->last_s = seconds;
  const double y = hz - s->first_hz;
  AddToRing(s, &s->fine, y, false);
  AddToRing(s, &s->coarse, y, true);
}

}  // namespace

bool CountedHz(const ReadingSnapshot& r, double* hz) {
  const bool ok_word = r.quality[0] == '\0' || std::strcmp(r.quality, "ok") == 0;
  *hz = r.referenced ? r.corrected_hz : r.hires_hz;
  return r.full_gate && (r.referenced ? r.has_corrected : r.has_hires) && ok_word;
}

void StatisticsStart(ReadingStatistics* s) {
  *s = ReadingStatistics{};
  s->fine.block = 1;
  s->fine.sums.assign(kAllanRingSize, 0);
  s->coarse.block = kAllanCoarseBlock;
  s->coarse.sums.assign(kAllanRingSize, 0);
}

void StatisticsClear(ReadingStatistics* s) {
  AllanSumRing fine = std::move(s->fine), coarse = std::move(s->coarse);
  *s = ReadingStatistics{};
  s->fine = std::move(fine);
  s->coarse = std::move(coarse);
  StartRun(&s->fine);
  StartRun(&s->coarse);
}

void StatisticsGap(ReadingStatistics* s) { s->in_run = false; }

void StatisticsReading(ReadingStatistics* s, const ReadingSnapshot& r) {
  if (s->fine.sums.empty()) return;
  if (std::strcmp(r.view, "main") != 0) {
    s->in_run = false;
    return;
  }
  s->seen_main = true;
  s->readings = ReadingsName(r);
  if (r.full_gate && r.limits_on) s->limits = true;
  if (r.limit == kLimitLow) s->below += 1;
  if (r.limit == kLimitHigh) s->above += 1;
  double hz = 0;
  if (!CountedHz(r, &hz)) {
    s->left_out += 1;
    s->in_run = false;
    return;
  }
  AddToStatistics(s, hz);
  if (s->adev_step_hz == 0) {
    s->adev_step_hz = r.precision_hz;
    s->first_hz = hz;
  }
  if (r.precision_hz != s->adev_step_hz) {
    s->other_step_gates += 1;
    s->in_run = false;
    return;
  }
  AddToSeries(s, hz, r.seconds);
}

StabilitySummary StatisticsResult(const ReadingStatistics& s) {
  StabilitySummary out;
  out.readings = s.readings;
  out.gates = s.gates;
  out.left_out = s.left_out;
  out.runs = s.runs;
  out.mean_hz = s.mean_hz;
  out.sd_hz = s.gates > 1 ? std::sqrt(s.m2 / (s.gates - 1)) : 0;
  out.min_hz = s.min_hz;
  out.max_hz = s.max_hz;
  out.other_step_gates = s.other_step_gates;
  out.spacing_s = s.spacings > 0 ? s.spacing_sum_s / s.spacings : 0;
  out.limits = s.limits;
  out.below = s.below;
  out.above = s.above;
  if (s.spacings == 0 || s.mean_hz <= 0) return out;
  for (int octave = 0; octave < kAllanOctaves; ++octave) {
    const AllanOctave& o = s.octaves[octave];
    const int64_t m = Gates(octave) / RingFor(s, octave).block;
    if (o.terms == 0 || (o.terms - 1) / m + 1 < kLeastPairs) break;
    AllanPoint p;
    p.gates = Gates(octave);
    p.tau_s = p.gates * out.spacing_s;
    p.terms = o.terms;
    p.adev_hz = static_cast<double>(std::sqrt(o.squares / (2 * o.terms)));
    p.adev = p.adev_hz / s.mean_hz;
    out.allan.push_back(p);
  }
  return out;
}
