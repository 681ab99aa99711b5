#include "host/readings/reading_figures.h"

#include <algorithm>
#include <cmath>

namespace {

// The median of n values, which it reorders.
double MedianOf(double* values, size_t n) {
  const size_t half = n / 2;
  std::nth_element(values, values + half, values + n);
  const double upper = values[half];
  if (n % 2 == 1) return upper;
  return (*std::max_element(values, values + half) + upper) / 2;
}

}  // namespace

ReadingFigures DescribeReadings(const double* seconds, const double* hz, size_t n, double least_outlier_hz,
                                double* scratch) {
  ReadingFigures f;
  if (n == 0) return f;
  std::copy(hz, hz + n, scratch);
  f.median_hz = MedianOf(scratch, n);
  for (size_t i = 0; i < n; ++i) scratch[i] = std::fabs(hz[i] - f.median_hz);
  f.mad_hz = MedianOf(scratch, n);
  const double bound = std::max(kOutlierSpreads * kMadToSd * f.mad_hz, least_outlier_hz);
  auto kept = [&](size_t i) { return std::fabs(hz[i] - f.median_hz) <= bound; };
  // Two passes over the kept readings: their means, then the squares about
  // them (no cancellation however close together the readings lie).
  double sum_hz = 0, sum_s = 0;
  for (size_t i = 0; i < n; ++i)
    if (kept(i)) {
      f.used += 1;
      sum_hz += hz[i] - f.median_hz;
      sum_s += seconds[i] - seconds[0];
    }
  f.outliers = static_cast<int64_t>(n) - f.used;
  const double mean_offset = sum_hz / f.used, mean_s = sum_s / f.used;
  f.mean_hz = f.median_hz + mean_offset;
  double squares = 0, s_squares = 0, products = 0;
  for (size_t i = 0; i < n; ++i)
    if (kept(i)) {
      const double dh = hz[i] - f.median_hz - mean_offset, ds = seconds[i] - seconds[0] - mean_s;
      squares += dh * dh;
      s_squares += ds * ds;
      products += ds * dh;
    }
  if (f.used > 1) {
    f.sd_hz = std::sqrt(squares / (f.used - 1));
    f.sem_hz = f.sd_hz / std::sqrt(static_cast<double>(f.used));
  }
  f.has_drift = f.used > 2 && s_squares > 0;
  if (f.has_drift) {
    f.drift_hz_per_s = products / s_squares;
    const double residuals = std::max(0.0, squares - f.drift_hz_per_s * products);
    f.drift_u_hz_per_s = std::sqrt(residuals / (f.used - 2) / s_squares);
  }
  return f;
}

void AddToRunningMean(RunningMean* r, double hz) {
  r->n += 1;
  const double delta = hz - r->mean;
  r->mean += delta / r->n;
  r->m2 += delta * (hz - r->mean);
}

double StandardError(const RunningMean& r) {
  return r.n > 1 ? std::sqrt(std::max(0.0, r.m2) / (r.n - 1) / r.n) : 0;
}
