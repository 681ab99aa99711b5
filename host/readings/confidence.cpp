#include "host/readings/confidence.h"

#include <algorithm>
#include <cmath>

namespace {

long double Choose(int64_t a, int k) {
  if (a < k || a < 0) return 0;
  long double c = 1;
  for (int i = 0; i < k; ++i) c = c * (a - i) / (i + 1);
  return c;
}

// The number of ways s is a sum of n whole numbers each from 0 to m-1: the
// n-fold convolution of a box of m ones, by inclusion and exclusion over
// the numbers that pass m-1. Taken from the nearer end (it is symmetric)
// so that its alternating terms cancel less.
long double Boxes(int n, int64_t m, int64_t s) {
  const int64_t top = n * (m - 1);
  if (s < 0 || s > top) return 0;
  s = std::min(s, top - s);
  long double total = 0;
  for (int j = 0; j <= n && j * m <= s; ++j) {
    const long double term = Choose(n, j) * Choose(s - j * m + n - 1, n - 1);
    total += j % 2 == 0 ? term : -term;
  }
  return total;
}

// A box of m ones against itself: m - |t| where they overlap.
long double Overlap(int64_t m, int64_t t) { return static_cast<long double>(std::max<int64_t>(0, m - std::llabs(t))); }

// The filters of the terms, on the white driving noise:
// - white frequency noise drives the readings y: an Allan term is
//   (1/m) (box of m at m - box at 0), a modified one that convolved with
//   another box over m, divided by m;
// - white phase noise drives the phase x, whose first difference is y:
//   (x[2m] - 2 x[m] + x[0]) / m, and for the modified term the same
//   convolved with a box over m, divided by m;
// - a random walk of frequency drives the steps of y: the filter's sums
//   from each place on, a box of boxes.
// The covariance at a lag is the filter's autocorrelation there; with
// symmetric pieces it comes out as convolutions of boxes.
long double AllanCovariance(PowerLawNoise noise, int64_t m, int64_t k) {
  const long double mm = static_cast<long double>(m) * m;
  switch (noise) {
    case PowerLawNoise::WhitePhase: {
      const long double at = k == 0 ? 6 : k == m ? -4 : k == 2 * m ? 1 : 0;
      return at / mm;
    }
    case PowerLawNoise::WhiteFrequency:
      return (2 * Overlap(m, k) - Overlap(m, k - m) - Overlap(m, k + m)) / mm;
    case PowerLawNoise::RandomWalkFrequency: return Boxes(4, m, k + 2 * m - 2) / mm;
  }
  return 0;
}

long double ModifiedCovariance(PowerLawNoise noise, int64_t m, int64_t k) {
  const long double m4 = static_cast<long double>(m) * m * m * m;
  switch (noise) {
    case PowerLawNoise::WhitePhase: {
      // (1, -2, 1) against itself: 1, -4, 6, -4, 1 at -2m .. 2m.
      constexpr int kWeights[] = {1, -4, 6, -4, 1};
      long double c = 0;
      for (int d = -2; d <= 2; ++d) c += kWeights[d + 2] * Overlap(m, k + d * m);
      return c / m4;
    }
    case PowerLawNoise::WhiteFrequency: {
      // (-1, +1) m apart against itself: -1, 2, -1; a box of boxes against
      // itself is four boxes, centred at 2m - 2.
      auto pair = [&](int64_t t) { return Boxes(4, m, t + 2 * m - 2); };
      return (2 * pair(k) - pair(k - m) - pair(k + m)) / m4;
    }
    case PowerLawNoise::RandomWalkFrequency: return Boxes(6, m, k + 3 * m - 3) / m4;
  }
  return 0;
}

// Lags from this on are uncorrelated: the filters span 2m + 1 phase samples
// (Allan) and 3m (modified).
int64_t CorrelatedLags(Estimator estimator, int64_t m) { return estimator == Estimator::Allan ? 2 * m + 1 : 3 * m; }

// P(a, x): the regularised lower incomplete gamma function, by its series
// below a + 1 and by the continued fraction for 1 - P above (Lentz).
double LowerGamma(double a, double x) {
  if (x <= 0) return 0;
  const double log_front = a * std::log(x) - x - std::lgamma(a);
  if (x < a + 1) {
    double term = 1 / a, sum = term;
    for (int n = 1; n < 10000 && std::fabs(term) > std::fabs(sum) * 1e-17; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return std::min(1.0, sum * std::exp(log_front));
  }
  constexpr double kTiny = 1e-300;
  double b = x + 1 - a, c = 1 / kTiny, d = 1 / b, h = d;
  for (int n = 1; n < 10000; ++n) {
    const double an = -n * (n - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-16) break;
  }
  return std::max(0.0, 1 - std::exp(log_front) * h);
}

}  // namespace

const char* NoiseName(PowerLawNoise noise) {
  switch (noise) {
    case PowerLawNoise::WhitePhase: return "white-pm";
    case PowerLawNoise::WhiteFrequency: return "white-fm";
    case PowerLawNoise::RandomWalkFrequency: return "rw-fm";
  }
  return "";
}

double TermCovariance(Estimator estimator, PowerLawNoise noise, int64_t m, int64_t lag) {
  lag = std::llabs(lag);
  if (m < 1 || lag >= CorrelatedLags(estimator, m)) return 0;
  return static_cast<double>(estimator == Estimator::Allan ? AllanCovariance(noise, m, lag)
                                                           : ModifiedCovariance(noise, m, lag));
}

double RunSpread(Estimator estimator, PowerLawNoise noise, int64_t m, int64_t stride, int64_t terms) {
  if (terms <= 0) return 0;
  const double at_zero = TermCovariance(estimator, noise, m, 0);
  const int64_t last = std::min(terms - 1, (CorrelatedLags(estimator, m) - 1) / stride);
  long double spread = static_cast<long double>(terms);
  for (int64_t l = 1; l <= last; ++l) {
    const double rho = TermCovariance(estimator, noise, m, stride * l) / at_zero;
    spread += 2.0L * (terms - l) * rho * rho;
  }
  return static_cast<double>(spread);
}

double VarianceRatio(PowerLawNoise noise, int64_t m) {
  return TermCovariance(Estimator::Modified, noise, m, 0) / TermCovariance(Estimator::Allan, noise, m, 0);
}

PowerLawNoise NoiseAt(const NoiseClues& c) {
  const bool phase = c.m <= 2 ? c.averages >= kLeastAveragesForNoise && c.lag1 < -1.0 / 3
                              : c.ratio < std::sqrt(VarianceRatio(PowerLawNoise::WhitePhase, c.m) *
                                                    VarianceRatio(PowerLawNoise::WhiteFrequency, c.m));
  if (phase) return PowerLawNoise::WhitePhase;
  if (c.differences >= kLeastAveragesForNoise)
    return c.difference_lag1 > -1.0 / 3 ? PowerLawNoise::RandomWalkFrequency : PowerLawNoise::WhiteFrequency;
  return c.shorter == PowerLawNoise::RandomWalkFrequency ? c.shorter : PowerLawNoise::WhiteFrequency;
}

double ChiSquaredQuantile(double p, double dof) {
  if (!(dof > 0) || !(p > 0)) return 0;
  if (p >= 1) return INFINITY;
  // P is monotonic in x: halve a bracket in log x until it is as narrow as
  // a double can tell.
  double low = 0, high = std::max(1.0, dof);
  while (LowerGamma(dof / 2, high / 2) < p) high *= 2;
  low = high / 2;
  while (low > 1e-300 && LowerGamma(dof / 2, low / 2) > p) low /= 2;
  for (int i = 0; i < 200 && high - low > high * 1e-15; ++i) {
    const double mid = low > 0 ? std::sqrt(low * high) : high / 2;
    (LowerGamma(dof / 2, mid / 2) < p ? low : high) = mid;
  }
  return (low + high) / 2;
}

DeviationInterval IntervalOf(double deviation, double edf, double confidence) {
  DeviationInterval interval;
  if (!(edf > 0) || !(deviation >= 0)) return interval;
  const double tail = (1 - confidence) / 2;
  const double variance = deviation * deviation;
  interval.low = std::sqrt(edf * variance / ChiSquaredQuantile(1 - tail, edf));
  interval.high = std::sqrt(edf * variance / ChiSquaredQuantile(tail, edf));
  return interval;
}
