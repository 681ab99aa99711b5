#include "host/inputs/card_clock.h"

#include <algorithm>
#include <cmath>

namespace {

// A bin's minimum further off the line than this many robust deviations
// (1.4826 MAD) came from a bin in which every block was held up.
constexpr double kRejectDeviations = 4.0;

// Student's t for 95 % (two-sided) with n degrees of freedom; 2 from 30 on.
double Coverage(int n) {
  constexpr double kT[] = {12.71, 4.30, 3.18, 2.78, 2.57, 2.45, 2.36, 2.31, 2.26, 2.23, 2.20, 2.18, 2.16, 2.14, 2.13,
                           2.12, 2.11, 2.10, 2.09, 2.09, 2.08, 2.07, 2.07, 2.06, 2.06, 2.06, 2.05, 2.05, 2.05};
  return n >= 1 && n <= 29 ? kT[n - 1] : 2.0;
}

struct Line {
  double slope = 0, intercept = 0;
};

Line FitLine(const CardClockPoint* p, const bool* keep, int n) {
  double sx = 0, sy = 0, k = 0;
  for (int i = 0; i < n; ++i)
    if (keep[i]) sx += p[i].frame, sy += p[i].arrival, k += 1;
  const double mx = sx / k, my = sy / k;
  double sxx = 0, sxy = 0;
  for (int i = 0; i < n; ++i)
    if (keep[i]) sxx += (p[i].frame - mx) * (p[i].frame - mx), sxy += (p[i].frame - mx) * (p[i].arrival - my);
  Line line;
  line.slope = sxx > 0 ? sxy / sxx : 0;
  line.intercept = my - line.slope * mx;
  return line;
}

double Residual(const CardClockPoint& p, const Line& line) { return p.arrival - (line.intercept + line.slope * p.frame); }

void MergeBins(CardClock* c) {
  for (int i = 0; i < c->filled / 2; ++i) {
    const CardClockPoint& a = c->bins[2 * i];
    const CardClockPoint& b = c->bins[2 * i + 1];
    const double late_a = a.arrival - a.frame * c->nominal_ns_per_frame;
    const double late_b = b.arrival - b.frame * c->nominal_ns_per_frame;
    c->bins[i] = late_a <= late_b ? a : b;
  }
  c->filled /= 2;
  c->bin_frames *= 2;
}

void CloseBin(CardClock* c) {
  if (!c->current_has) return;
  if (c->filled == kCardClockBins) MergeBins(c);
  c->bins[c->filled++] = c->current;
  c->current_has = false;
  c->figures = CardClockFit(c->bins, c->filled, c->nominal_ns_per_frame);
}

}  // namespace

CardClockFigures CardClockFit(const CardClockPoint* p, int n, double nominal_ns_per_frame) {
  CardClockFigures f;
  f.bins = n;
  if (n < kCardClockLeastBins) return f;
  bool keep[kCardClockBins];
  std::fill(keep, keep + n, true);
  Line line = FitLine(p, keep, n);
  double deviations[kCardClockBins];
  for (int i = 0; i < n; ++i) deviations[i] = std::fabs(Residual(p[i], line));
  std::nth_element(deviations, deviations + n / 2, deviations + n);
  const double scale = 1.4826 * deviations[n / 2];
  int kept = 0;
  for (int i = 0; i < n; ++i) kept += keep[i] = std::fabs(Residual(p[i], line)) <= kRejectDeviations * scale || scale == 0;
  // Too few left to tell which are far off: all of them count, and the
  // uncertainty shows it.
  if (kept < kCardClockLeastBins) {
    std::fill(keep, keep + n, true);
    kept = n;
  }
  line = FitLine(p, keep, n);
  // The scatter about the line, and how alike neighbouring residuals are:
  // a floor that wanders slowly holds fewer independent bins than it has.
  double mx = 0, sum_sq = 0, lag = 0, last = 0, k = 0;
  bool has_last = false;
  for (int i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    const double r = Residual(p[i], line);
    mx += p[i].frame, sum_sq += r * r, k += 1;
    if (has_last) lag += r * last;
    last = r, has_last = true;
  }
  mx /= k;
  double sxx = 0;
  for (int i = 0; i < n; ++i)
    if (keep[i]) sxx += (p[i].frame - mx) * (p[i].frame - mx);
  const double rho = sum_sq > 0 ? std::clamp(lag / sum_sq, 0.0, 0.9) : 0;
  const double s = std::sqrt(sum_sq / (k - 2));
  const double sigma_slope = s / std::sqrt(sxx) * std::sqrt((1 + rho) / (1 - rho));
  if (line.slope <= 0 || sxx <= 0) return f;
  f.known = true;
  f.ppm = (nominal_ns_per_frame / line.slope - 1) * 1e6;
  f.u_ppm = Coverage(static_cast<int>(k) - 2) * sigma_slope / line.slope * 1e6;
  f.seconds = (p[n - 1].frame - p[0].frame) * nominal_ns_per_frame * 1e-9;
  return f;
}

void CardClockStart(CardClock* c, int rate_hz) {
  c->nominal_ns_per_frame = 1e9 / rate_hz;
  c->bin_frames = std::llround(kCardClockBinSeconds * rate_hz);
  CardClockRestart(c);
}

void CardClockRestart(CardClock* c) {
  c->begun = false;
  c->filled = 0;
  c->current_has = false;
  c->bin_frames = std::llround(kCardClockBinSeconds * 1e9 / c->nominal_ns_per_frame);
  c->figures = CardClockFigures{};
}

bool CardClockArrival(CardClock* c, int64_t end_frame, int64_t arrival_ns) {
  if (!c->begun) {
    c->begun = true;
    c->first_frame = end_frame;
    c->first_arrival_ns = arrival_ns;
  }
  const CardClockPoint point{static_cast<double>(end_frame - c->first_frame),
                             static_cast<double>(arrival_ns - c->first_arrival_ns)};
  const int64_t bin = (end_frame - c->first_frame) / c->bin_frames;
  bool closed = false;
  if (c->current_has && bin != c->current_bin) {
    CloseBin(c);
    closed = true;
  }
  const double lateness = point.arrival - point.frame * c->nominal_ns_per_frame;
  if (!c->current_has || lateness < c->current_lateness) {
    c->current = point;
    c->current_lateness = lateness;
    c->current_has = true;
  }
  c->current_bin = (end_frame - c->first_frame) / c->bin_frames;
  return closed;
}
