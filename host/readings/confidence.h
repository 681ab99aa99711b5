// Confidence intervals of the Allan deviations from their equivalent degrees
// of freedom.
//
// An estimate that averages T squared terms z_j, whose successive terms are
// correlated as rho(lag), spreads as a chi-squared variable with
//     edf = (sum of T_r over runs)^2 / sum over runs of
//           (T_r + 2 * sum over l = 1 .. T_r-1 of (T_r - l) rho(stride * l)^2)
// degrees of freedom (the moment match of Satterthwaite; for one run it is
// the form of Greenhall and Riley, "Uncertainty of stability variances
// based on finite differences", 2003). rho follows exactly from the estimator's filter and the noise
// model: three power-law noises of the frequency readings, each simple to
// state for a series of gates.
#pragma once
#include <cstdint>

// The noise models of the intervals (the exponent of the fractional
// frequency's spectrum in brackets).
enum class PowerLawNoise {
  WhitePhase,          // (+2) phase samples independent; y is their first difference
  WhiteFrequency,      // (0) each reading independent of the others
  RandomWalkFrequency  // (-2) each reading a step of independent size from the last
};
constexpr int kNoiseModels = 3;
const char* NoiseName(PowerLawNoise noise);   // "white-pm", "white-fm", "rw-fm"

enum class Estimator {
  Allan,     // the overlapping Allan variance: differences of two averages of m gates
  Modified,  // the modified Allan variance: those differences averaged over m starts
};

// The covariance of the estimator's terms at `lag` gates apart, for a noise
// of unit size (white: readings or phase samples of variance 1; random
// walk: steps of variance 1), the averaging time m gates. A term is the
// difference of averages itself (for the modified one: its mean over m
// starts), so that the variance is half the covariance at lag 0. Zero beyond
// 2m (Allan) and from 3m (modified) gates on.
double TermCovariance(Estimator estimator, PowerLawNoise noise, int64_t m, int64_t lag);

// One run's share of the spread of the pooled estimate: T + 2 sum (T - l)
// rho(stride * l)^2 for its T terms taken at every stride-th start.
double RunSpread(Estimator estimator, PowerLawNoise noise, int64_t m, int64_t stride, int64_t terms);

// The modified over the Allan variance at m gates under a noise: 1 at one
// gate; 1/m for white phase noise, (m^2 + 1) / (2 m^2) for white frequency
// noise, about 0.8 for a random walk.
double VarianceRatio(PowerLawNoise noise, int64_t m);

// What the intervals at m gates assume, from the lag-1 autocorrelations r1
// of the averages of m gates and of their first differences (the method of
// Riley and Greenhall: delta = r1 / (1 + r1) estimates -alpha / 2 - d for a
// series differenced d times, and each model takes the values nearer its
// own alpha than its neighbours'), and the ratio of the two variances:
// - white phase noise: up to 2 gates where the averages' r1 is below -1/3
//   (it is -1/2; white frequency noise gives 0, a drift pushes it up, never
//   down); from 4 gates on where the ratio, which falls as 1/m for it, lies
//   below the geometric mean of its and white frequency noise's;
// - otherwise a random walk of frequency where the differences' r1 (0 for
//   it, -1/2 for white frequency noise, unswayed by a drift) is above -1/3,
//   else white frequency noise;
// each r1 taken from kLeastAveragesForNoise values on; with fewer, the
// shorter averaging time's choice between white frequency noise and a
// random walk holds (white frequency noise at the first). Flicker noises,
// which lie between, fall to the nearer side.
constexpr int64_t kLeastAveragesForNoise = 30;
struct NoiseClues {
  int64_t m = 1;
  double ratio = 1;            // the estimates' modified over Allan variance
  int64_t averages = 0;        // the averages of m gates behind lag1
  double lag1 = 0;
  int64_t differences = 0;     // their differences behind difference_lag1
  double difference_lag1 = 0;
  PowerLawNoise shorter = PowerLawNoise::WhiteFrequency;  // at the averaging time before
};
PowerLawNoise NoiseAt(const NoiseClues& clues);

// The quantile of the chi-squared distribution with `dof` (> 0, not
// necessarily whole) degrees of freedom: the x with P(chi2 <= x) = p.
double ChiSquaredQuantile(double p, double dof);

// The share of repeated runs whose interval holds the true deviation: one
// standard deviation's, as the time tools give it by default.
constexpr double kConfidence = 0.683;
struct DeviationInterval {
  double low = 0, high = 0;
};
// The interval of a deviation (the square root of a variance) estimated
// with edf degrees of freedom.
DeviationInterval IntervalOf(double deviation, double edf, double confidence = kConfidence);
