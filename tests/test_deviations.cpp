// The modified Allan deviation, the time deviation and the confidence
// intervals of all three: the term covariances against the filters written
// out sample by sample, the estimates against their definitions on white
// phase and white frequency noise, the intervals' coverage over many seeds,
// and the chi-squared quantiles against exact values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/readings/confidence.h"
#include "host/readings/deviations.h"

namespace {

// ---- the filters, sample by sample ------------------------------------

// An Allan term on the readings y: mean of y[m .. 2m-1] less mean of
// y[0 .. m-1]; a modified term that averaged over m starts.
std::vector<double> FrequencyFilter(Estimator estimator, int64_t m) {
  std::vector<double> allan(2 * m);
  for (int64_t u = 0; u < 2 * m; ++u) allan[u] = (u < m ? -1.0 : 1.0) / m;
  if (estimator == Estimator::Allan) return allan;
  std::vector<double> modified(3 * m - 1, 0);
  for (int64_t start = 0; start < m; ++start)
    for (int64_t u = 0; u < 2 * m; ++u) modified[start + u] += allan[u] / m;
  return modified;
}

// The same on the phase x (y[i] = x[i+1] - x[i]): (x[2m] - 2x[m] + x[0]) / m.
std::vector<double> PhaseFilter(Estimator estimator, int64_t m) {
  std::vector<double> allan(2 * m + 1, 0);
  allan[0] = 1.0 / m, allan[m] = -2.0 / m, allan[2 * m] = 1.0 / m;
  if (estimator == Estimator::Allan) return allan;
  std::vector<double> modified(3 * m, 0);
  for (int64_t start = 0; start < m; ++start)
    for (int64_t u = 0; u <= 2 * m; ++u) modified[start + u] += allan[u] / m;
  return modified;
}

// On the steps w of a random walk (y[i] = w[0] + ... + w[i]): each step
// enters every reading from its own on.
std::vector<double> StepFilter(Estimator estimator, int64_t m) {
  std::vector<double> g = FrequencyFilter(estimator, m), tail(g.size());
  double sum = 0;
  for (size_t v = g.size(); v-- > 0;) tail[v] = sum += g[v];
  return tail;
}

double Autocorrelation(const std::vector<double>& f, int64_t lag) {
  double sum = 0;
  for (size_t u = 0; u + lag < f.size(); ++u) sum += f[u] * f[u + lag];
  return sum;
}

TEST(TermCovariance, IsTheAutocorrelationOfTheTermsFilter) {
  struct Case {
    const char* name;
    PowerLawNoise noise;
    std::vector<double> (*filter)(Estimator, int64_t);
  } cases[] = {
      {"white phase noise", PowerLawNoise::WhitePhase, PhaseFilter},
      {"white frequency noise", PowerLawNoise::WhiteFrequency, FrequencyFilter},
      {"random walk of frequency", PowerLawNoise::RandomWalkFrequency, StepFilter},
  };
  for (const Case& c : cases)
    for (Estimator estimator : {Estimator::Allan, Estimator::Modified})
      for (int64_t m : {1, 2, 3, 5, 8, 13}) {
        SCOPED_TRACE(std::string(c.name) + (estimator == Estimator::Allan ? ", Allan" : ", modified") +
                     ", m = " + std::to_string(m));
        const std::vector<double> filter = c.filter(estimator, m);
        for (int64_t lag = 0; lag <= 3 * m + 2; ++lag) {
          const double expected = Autocorrelation(filter, lag);
          EXPECT_NEAR(TermCovariance(estimator, c.noise, m, lag), expected, 1e-12 * (1 + std::fabs(expected)))
              << "lag " << lag;
        }
      }
  // Long averaging times: the inclusion-exclusion sums stay exact enough
  // that the variance at lag 0 keeps its closed form.
  for (int64_t m : {int64_t{1} << 14, int64_t{1} << 24}) {
    const double md = static_cast<double>(m);
    EXPECT_NEAR(TermCovariance(Estimator::Modified, PowerLawNoise::WhiteFrequency, m, 0) / 2,
                (md * md + 1) / (2 * md * md * md), 1e-9 / md);
    EXPECT_NEAR(TermCovariance(Estimator::Allan, PowerLawNoise::RandomWalkFrequency, m, 0) / 2,
                (2 * md * md + 1) / (6 * md), 1e-9 * md);
  }
}

// The degrees of freedom of one long run against the approximations of
// Howe, Allan and Barnes (1981) for the overlapping Allan variance, N phase
// points (N - 1 readings), which they fit to within a few per cent.
TEST(TermCovariance, DegreesOfFreedomAgreeWithTheClassicApproximations) {
  const double n = 1001;
  for (int64_t m : {1, 2, 4, 16, 64}) {
    SCOPED_TRACE(m);
    const double md = static_cast<double>(m);
    const int64_t terms = static_cast<int64_t>(n) - 2 * m;
    auto edf = [&](PowerLawNoise noise) {
      return static_cast<double>(terms) * terms / RunSpread(Estimator::Allan, noise, m, 1, terms);
    };
    const double white_fm = (3 * (n - 1) / (2 * md) - 2 * (n - 2) / n) * 4 * md * md / (4 * md * md + 5);
    const double white_pm = (n + 1) * (n - 2 * md) / (2 * (n - md));
    const double random_walk = (n - 2) / md * ((n - 1) * (n - 1) - 3 * md * (n - 1) + 4 * md * md) / ((n - 3) * (n - 3));
    EXPECT_NEAR(edf(PowerLawNoise::WhiteFrequency) / white_fm, 1, 0.05);
    EXPECT_NEAR(edf(PowerLawNoise::WhitePhase) / white_pm, 1, 0.05);
    EXPECT_NEAR(edf(PowerLawNoise::RandomWalkFrequency) / random_walk, 1, 0.1);
  }
}

TEST(ChiSquared, QuantilesAreTheDistributions) {
  struct Case {
    double p, dof, x;
  } cases[] = {
      {0.5, 2, 2 * std::log(2.0)},  // with 2 degrees, P = 1 - exp(-x/2)
      {0.1585, 2, -2 * std::log(1 - 0.1585)},
      {0.95, 10, 18.307038},
      {0.05, 10, 3.940299},
      {0.975, 1, 5.023886},
      {0.025, 1, 0.000982069},
      {0.99, 100, 135.806723},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << ", " << c.dof << " degrees");
    EXPECT_NEAR(ChiSquaredQuantile(c.p, c.dof), c.x, 2e-6 * c.x);
  }
  // Degrees that are no whole number: the quantile put back through the
  // series of P(a, z) = z^a e^-z / Gamma(a + 1) * sum of z^k / ((a+1) .. (a+k)).
  for (double dof : {0.5, 3.7, 41.3})
    for (double p : {0.1585, 0.8415}) {
      SCOPED_TRACE(testing::Message() << "p " << p << ", " << dof << " degrees");
      const double a = dof / 2, z = ChiSquaredQuantile(p, dof) / 2;
      double sum = 0, term = 1;
      for (int k = 1; k < 2000; ++k) sum += term, term *= z / (a + k);
      EXPECT_NEAR(sum * std::exp(a * std::log(z) - z - std::lgamma(a + 1)), p, 1e-9);
    }
  // An interval holds the estimate; with many degrees it narrows as
  // 1 / sqrt(2 edf) either side.
  const DeviationInterval wide = IntervalOf(1.0, 3), narrow = IntervalOf(1.0, 20000);
  EXPECT_LT(wide.low, 1);
  EXPECT_GT(wide.high, 1);
  EXPECT_NEAR((narrow.high - narrow.low) / 2, 1 / std::sqrt(2 * 20000.0), 1e-4);
}

// ---- the estimates against their definitions --------------------------

// Phase of a series of readings, one gate as the time unit, less the
// first reading (which the terms do not see): a sum of 140000 readings
// near 0.25 would be good to only 1e-9 of what white phase noise leaves.
std::vector<long double> Phase(const std::vector<double>& y) {
  std::vector<long double> x(y.size() + 1, 0);
  for (size_t i = 0; i < y.size(); ++i) x[i + 1] = x[i] + (static_cast<long double>(y[i]) - y[0]);
  return x;
}

struct Direct {
  double avar = 0, mvar = 0;
  int64_t adev_terms = 0, mdev_terms = 0;
};

// Over runs: starts j a multiple of `stride`, every term inside its run.
//   Allan:    (x[j+2m] - 2 x[j+m] + x[j])^2 / (2 m^2)
//   modified: (sum over i = j .. j+m-1 of x[i+2m] - 2 x[i+m] + x[i])^2 / (2 m^4)
// The inner sum is taken term by term up to 64 gates, and beyond from the
// sums of x, P[k] = x[0] + ... + x[k-1] (its three stretches of m).
Direct DirectVariances(const std::vector<std::vector<double>>& runs, int64_t m, int64_t stride) {
  long double a = 0, b = 0;
  Direct d;
  for (const auto& run : runs) {
    const std::vector<long double> x = Phase(run);
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<long double> p(n + 1, 0);
    for (int64_t k = 0; k < n; ++k) p[k + 1] = p[k] + x[k];
    for (int64_t j = 0; j + 2 * m < n; j += stride) {
      const long double second = x[j + 2 * m] - 2 * x[j + m] + x[j];
      a += second * second / (2.0L * m * m);
      d.adev_terms += 1;
    }
    for (int64_t j = 0; j + 3 * m - 1 < n; j += stride) {
      long double inner = 0;
      if (m <= 64)
        for (int64_t i = j; i < j + m; ++i) inner += x[i + 2 * m] - 2 * x[i + m] + x[i];
      else
        inner = (p[j + 3 * m] - p[j + 2 * m]) - 2 * (p[j + 2 * m] - p[j + m]) + (p[j + m] - p[j]);
      b += inner * inner / (2.0L * m * m * m * m);
      d.mdev_terms += 1;
    }
  }
  d.avar = static_cast<double>(a / d.adev_terms);
  d.mvar = d.mdev_terms ? static_cast<double>(b / d.mdev_terms) : 0;
  return d;
}

std::vector<DeviationFigure> Figures(const std::vector<std::vector<double>>& runs) {
  DeviationSeries series;
  StartDeviations(&series);
  for (const auto& run : runs) {
    for (double y : run) AddDeviationReading(&series, y);
    EndDeviationRun(&series);
  }
  return DeviationFigures(series);
}

std::vector<double> WhiteFrequency(size_t n, double sigma, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0, sigma);
  std::vector<double> y(n);
  for (double& v : y) v = noise(random);
  return y;
}

std::vector<double> WhitePhase(size_t n, double sigma, uint64_t seed) {
  std::vector<double> x = WhiteFrequency(n + 1, sigma, seed), y(n);
  for (size_t i = 0; i < n; ++i) y[i] = x[i + 1] - x[i];
  return y;
}

// The expected variances, one gate as the time unit:
// white frequency noise of sd s: Allan s^2 / m, modified s^2 (m^2 + 1) / (2 m^3);
// white phase noise of sd s: Allan 3 s^2 / m^2, modified 3 s^2 / m^3.
struct Truth {
  double (*avar)(double m, double s);
  double (*mvar)(double m, double s);
};
constexpr Truth kWhiteFrequency{[](double m, double s) { return s * s / m; },
                                [](double m, double s) { return s * s * (m * m + 1) / (2 * m * m * m); }};
constexpr Truth kWhitePhase{[](double m, double s) { return 3 * s * s / (m * m); },
                            [](double m, double s) { return 3 * s * s / (m * m * m); }};

TEST(ModifiedAllan, EqualsTheDefinitionOnWhitePhaseAndWhiteFrequencyNoise) {
  struct Case {
    const char* name;
    std::vector<double> (*make)(size_t, double, uint64_t);
    Truth truth;
    PowerLawNoise noise;
  } cases[] = {
      {"white frequency noise", WhiteFrequency, kWhiteFrequency, PowerLawNoise::WhiteFrequency},
      {"white phase noise", WhitePhase, kWhitePhase, PowerLawNoise::WhitePhase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Readings near 1000 Hz (less a constant), a long run and two short
    // ones after gaps; the long one reaches the averaging times whose terms
    // start only at every 1024th gate.
    const double sigma = 1e-3;
    std::vector<std::vector<double>> runs = {c.make(140000, sigma, 7), c.make(300, sigma, 8), c.make(41, sigma, 9)};
    for (auto& run : runs)
      for (double& y : run) y += 0.25;
    const std::vector<DeviationFigure> figures = Figures(runs);
    ASSERT_EQ(figures.size(), 16u);
    for (const DeviationFigure& f : figures) {
      SCOPED_TRACE(f.gates);
      const Direct d = DirectVariances(runs, f.gates, f.stride);
      EXPECT_EQ(f.stride, f.gates <= 16384 ? 1 : 1024);
      EXPECT_EQ(f.adev_terms, d.adev_terms);
      EXPECT_EQ(f.mdev_terms, d.mdev_terms);
      EXPECT_NEAR(f.avar, d.avar, d.avar * 1e-9);
      EXPECT_NEAR(f.mvar, d.mvar, d.mvar * 1e-9);
      EXPECT_EQ(f.noise, c.noise) << "lag-1 autocorrelation " << f.lag1;
      const double md = static_cast<double>(f.gates);
      if (f.gates <= 1024) {
        // Within a few of the estimate's own spreads of the truth.
        EXPECT_NEAR(f.avar / c.truth.avar(md, sigma), 1, 4 * std::sqrt(2 / f.adev_edf));
        EXPECT_NEAR(f.mvar / c.truth.mvar(md, sigma), 1, 4 * std::sqrt(2 / f.mdev_edf));
      }
    }
  }
  // A run too short for a modified term at 8 gates (it takes 3m - 1) still
  // has Allan terms there, and the averaging times stay those of the Allan
  // deviation.
  const std::vector<DeviationFigure> short_run = Figures({WhiteFrequency(32, 1, 3)});
  ASSERT_EQ(short_run.size(), 4u);
  EXPECT_EQ(short_run.back().gates, 8);
  EXPECT_EQ(short_run.back().mdev_terms, 32 - 3 * 8 + 2);
}

TEST(ModifiedAllan, TheNoiseIsNamedAtEachAveragingTime) {
  std::vector<double> walk(2000);
  std::mt19937_64 random(5);
  std::normal_distribution<double> step(0, 1e-3);
  double y = 0;
  for (double& v : walk) v = y += step(random);
  // A drift of 30 times the noise over the run leaves white frequency
  // noise named so.
  std::vector<double> drifting = WhiteFrequency(2000, 1e-3, 6);
  for (size_t i = 0; i < drifting.size(); ++i) drifting[i] += 3e-2 * i / 2000.0;
  struct Case {
    const char* name;
    std::vector<double> y;
    PowerLawNoise noise;
  } cases[] = {
      {"white phase", WhitePhase(2000, 1e-3, 1), PowerLawNoise::WhitePhase},
      {"white frequency", WhiteFrequency(2000, 1e-3, 2), PowerLawNoise::WhiteFrequency},
      {"white frequency under a drift", drifting, PowerLawNoise::WhiteFrequency},
      {"random walk", walk, PowerLawNoise::RandomWalkFrequency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DeviationFigure> figures = Figures({c.y});
    ASSERT_EQ(figures.size(), 9u);
    for (const DeviationFigure& f : figures) {
      SCOPED_TRACE(f.gates);
      EXPECT_EQ(f.averages, 2000 / f.gates);
      EXPECT_EQ(f.differences, 2000 / f.gates - 1);
      // Where the autocorrelation rests on 100 values or more (up to 16
      // gates here); r1 scatters by 1 / sqrt(n) about its value, and with
      // fewer values a wrong name becomes likely.
      if (f.differences >= 100) {
        EXPECT_EQ(f.noise, c.noise) << "lag-1 autocorrelations " << f.lag1 << " and " << f.difference_lag1
                                    << ", ratio " << f.mvar / f.avar;
      }
    }
  }
  EXPECT_EQ(Figures({WhitePhase(20, 1, 1)}).front().noise, PowerLawNoise::WhiteFrequency)
      << "too few averages: white frequency noise";
  // The rule's table: up to 2 gates the averages' r1 tells white phase
  // noise, from 4 gates on the ratio; the differences' r1 tells the rest.
  // {m, ratio, averages, r1, differences, r1 of the differences, shorter}
  struct Clue {
    const char* name;
    NoiseClues clues;
    PowerLawNoise noise;
  } clues[] = {
      {"one gate, r1 -0.5", {1, 1, 100, -0.5, 99, -0.67}, PowerLawNoise::WhitePhase},
      {"one gate, r1 0, differences -0.5", {1, 1, 100, 0, 99, -0.5}, PowerLawNoise::WhiteFrequency},
      {"one gate, a drift: r1 0.9, differences -0.5", {1, 1, 100, 0.9, 99, -0.5}, PowerLawNoise::WhiteFrequency},
      {"one gate, a walk: differences 0", {1, 1, 100, 0.9, 99, 0}, PowerLawNoise::RandomWalkFrequency},
      {"one gate, 29 averages", {1, 1, 29, -0.5, 28, -0.67}, PowerLawNoise::WhiteFrequency},
      {"16 gates, ratio 1/16", {16, 1.0 / 16, 100, 0, 99, 0}, PowerLawNoise::WhitePhase},
      {"16 gates, ratio 0.5, r1 -0.5", {16, 0.5, 100, -0.5, 99, -0.5}, PowerLawNoise::WhiteFrequency},
      {"16 gates, ratio 0.8, differences 0", {16, 0.8, 100, 0.9, 99, 0}, PowerLawNoise::RandomWalkFrequency},
      {"16 gates, few averages, a walk before",
       {16, 0.8, 5, 0, 4, 0, PowerLawNoise::RandomWalkFrequency}, PowerLawNoise::RandomWalkFrequency},
      {"16 gates, few averages, white phase before", {16, 0.5, 5, 0, 4, 0, PowerLawNoise::WhitePhase},
       PowerLawNoise::WhiteFrequency},
  };
  for (const Clue& c : clues) EXPECT_EQ(NoiseAt(c.clues), c.noise) << c.name;
}

// Over many seeds, the 68.3 % interval of each deviation holds the truth in
// about that share of the runs; a run of 256 readings and one of 40 after a
// gap, at averaging times of 1, 4 and 16 gates.
TEST(ModifiedAllan, IntervalsCoverTheTruthInTheStatedShareOfRuns) {
  constexpr int kSeeds = 600;
  struct Case {
    const char* name;
    std::vector<double> (*make)(size_t, double, uint64_t);
    Truth truth;
  } cases[] = {{"white frequency noise", WhiteFrequency, kWhiteFrequency}, {"white phase noise", WhitePhase, kWhitePhase}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t octaves[] = {0, 2, 4};
    int adev_covered[3] = {}, mdev_covered[3] = {};
    for (int seed = 0; seed < kSeeds; ++seed) {
      const std::vector<DeviationFigure> figures =
          Figures({c.make(256, 1, 1000 + seed), c.make(40, 1, 5000 + seed)});
      for (int i = 0; i < 3; ++i) {
        const DeviationFigure& f = figures.at(octaves[i]);
        const double md = static_cast<double>(f.gates);
        const DeviationInterval a = IntervalOf(std::sqrt(f.avar), f.adev_edf);
        const DeviationInterval b = IntervalOf(std::sqrt(f.mvar), f.mdev_edf);
        const double adev = std::sqrt(c.truth.avar(md, 1)), mdev = std::sqrt(c.truth.mvar(md, 1));
        adev_covered[i] += a.low <= adev && adev <= a.high;
        mdev_covered[i] += b.low <= mdev && mdev <= b.high;
      }
    }
    // The binomial spread of the share over 600 runs is 0.019.
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(int64_t{1} << octaves[i]);
      EXPECT_NEAR(adev_covered[i] / double(kSeeds), kConfidence, 0.06);
      EXPECT_NEAR(mdev_covered[i] / double(kSeeds), kConfidence, 0.06);
    }
  }
}

}  // namespace
