#include "host/readings/statistics.h"

#include <algorithm>
#include <cmath>

namespace {

const char* ReadingsName(const ReadingSnapshot& r) { return r.referenced ? "corrected readings" : "reciprocal readings"; }

void AddToStatistics(ReadingStatistics* s, double hz) {
  s->gates += 1;
  const double delta = hz - s->mean_hz;
  s->mean_hz += delta / s->gates;
  s->m2 += delta * (hz - s->mean_hz);
  s->min_hz = s->gates == 1 ? hz : std::min(s->min_hz, hz);
  s->max_hz = s->gates == 1 ? hz : std::max(s->max_hz, hz);
}

// The fitted reading as the one that counts would be: corrected where a
// reference is tracked (the fit is corrected by the reference's own).
void AddFit(ReadingStatistics* s, const ReadingSnapshot& r) {
  if (!r.has_fit) return;
  s->fit_gates += 1;
  const double delta = r.fit_hz - s->fit_mean_hz;
  s->fit_mean_hz += delta / s->fit_gates;
  s->fit_m2 += delta * (r.fit_hz - s->fit_mean_hz);
}

void AddToSeries(ReadingStatistics* s, double hz, double seconds) {
  if (!s->in_run) {
    s->in_run = true;
    s->runs += 1;
  } else {
    s->spacing_sum_s += seconds - s->last_s;
    s->spacings += 1;
  }
  s->last_s = seconds;
  AddDeviationReading(&s->series, hz);
}

AllanPoint PointOf(const DeviationFigure& f, double spacing_s, double mean_hz) {
  AllanPoint p;
  p.gates = f.gates;
  p.tau_s = p.gates * spacing_s;
  p.terms = f.adev_terms;
  p.adev_hz = std::sqrt(f.avar);
  p.adev = p.adev_hz / mean_hz;
  p.adev_edf = f.adev_edf;
  p.adev_interval = IntervalOf(p.adev, p.adev_edf);
  p.mdev_terms = f.mdev_terms;
  p.mdev = std::sqrt(f.mvar) / mean_hz;
  p.mdev_edf = f.mdev_edf;
  p.mdev_interval = IntervalOf(p.mdev, p.mdev_edf);
  const double to_time = p.tau_s / std::sqrt(3.0);
  p.tdev_s = to_time * p.mdev;
  p.tdev_interval = {to_time * p.mdev_interval.low, to_time * p.mdev_interval.high};
  p.noise = f.noise;
  return p;
}

}  // namespace

bool CountedHz(const ReadingSnapshot& r, double* hz) {
  return r.full_gate && BestReading(r, hz) && WordCounts(r.quality);
}

void StatisticsStart(ReadingStatistics* s) {
  *s = ReadingStatistics{};
  StartDeviations(&s->series);
}

void StatisticsClear(ReadingStatistics* s) {
  DeviationSeries series = std::move(s->series);
  *s = ReadingStatistics{};
  s->series = std::move(series);
  ClearDeviations(&s->series);
}

void StatisticsGap(ReadingStatistics* s) {
  s->in_run = false;
  EndDeviationRun(&s->series);
}

void StatisticsReading(ReadingStatistics* s, const ReadingSnapshot& r) {
  if (!DeviationsStarted(s->series)) return;
  if (r.view != ProgramView::Counter) {
    StatisticsGap(s);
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
    StatisticsGap(s);
    return;
  }
  AddToStatistics(s, hz);
  AddFit(s, r);
  if (r.quality == GateWord::Keyed) s->keyed_gates += 1;
  if (s->adev_step_hz == 0) s->adev_step_hz = r.precision_hz;
  if (r.precision_hz != s->adev_step_hz) {
    s->other_step_gates += 1;
    StatisticsGap(s);
    return;
  }
  AddToSeries(s, hz, r.seconds);
}

StabilitySummary StatisticsResult(const ReadingStatistics& s) {
  StabilitySummary out;
  out.readings = s.readings;
  out.gates = s.gates;
  out.keyed_gates = s.keyed_gates;
  out.left_out = s.left_out;
  out.runs = s.runs;
  out.mean_hz = s.mean_hz;
  out.sd_hz = s.gates > 1 ? std::sqrt(s.m2 / (s.gates - 1)) : 0;
  out.min_hz = s.min_hz;
  out.max_hz = s.max_hz;
  out.fit_gates = s.fit_gates;
  out.fit_mean_hz = s.fit_mean_hz;
  out.fit_sem_hz = s.fit_gates > 1 ? std::sqrt(s.fit_m2 / (s.fit_gates - 1) / s.fit_gates) : 0;
  out.other_step_gates = s.other_step_gates;
  out.spacing_s = s.spacings > 0 ? s.spacing_sum_s / s.spacings : 0;
  out.limits = s.limits;
  out.below = s.below;
  out.above = s.above;
  if (s.spacings == 0 || s.mean_hz <= 0) return out;
  for (const DeviationFigure& f : DeviationFigures(s.series)) out.allan.push_back(PointOf(f, out.spacing_s, s.mean_hz));
  return out;
}
