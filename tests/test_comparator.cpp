// The software comparator on generated sample arrays: one DSR cycle per tone
// cycle whatever the level, DC offset or noise, and none from silence.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/signal/comparator.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Tone {
  double hz = 1000;
  double amplitude = 0.5;
  double dc = 0;
  double noise_rms = 0;
  double rate_hz = 44100;
  double seconds = 1;
};

std::vector<double> Samples(const Tone& t) {
  std::mt19937 random(1234);
  std::normal_distribution<double> noise(0, t.noise_rms > 0 ? t.noise_rms : 1);
  std::vector<double> out(static_cast<size_t>(t.seconds * t.rate_hz));
  for (size_t n = 0; n < out.size(); ++n) {
    out[n] = t.dc + t.amplitude * std::sin(2 * kPi * t.hz * n / t.rate_hz);
    if (t.noise_rms > 0) out[n] += noise(random);
  }
  return out;
}

struct Toggle {
  double seconds;
  bool high;
};

// hysteresis below 0: the automatic threshold.
std::vector<Toggle> Compare(const std::vector<double>& samples, double rate_hz, double hysteresis = -1) {
  ComparatorState c;
  ComparatorStart(&c, rate_hz, hysteresis);
  std::vector<Toggle> toggles;
  for (size_t n = 0; n < samples.size(); ++n) {
    double fraction = 0;
    if (ComparatorFeed(&c, samples[n], &fraction))
      toggles.push_back({(n - 1 + fraction) / rate_hz, c.high});
  }
  return toggles;
}

int FallingEdges(const std::vector<Toggle>& toggles, double from_s = 0) {
  int edges = 0;
  for (const auto& t : toggles) edges += !t.high && t.seconds >= from_s;
  return edges;
}

TEST(ComparatorTest, OneEdgePerCycleWhateverTheLevelOffsetOrNoise) {
  struct Case {
    const char* name;
    Tone tone;
  } cases[] = {
      {"loud 1 kHz", {.hz = 1000, .amplitude = 0.9}},
      {"-20 dBFS", {.hz = 1000, .amplitude = 0.1}},
      {"-40 dBFS", {.hz = 1234, .amplitude = 0.01}},
      {"DC offset of five times the tone", {.hz = 1000, .amplitude = 0.1, .dc = 0.5}},
      {"noise 20 dB below a -20 dBFS tone", {.hz = 1000, .amplitude = 0.1, .noise_rms = 0.1 / std::sqrt(2.0) / 10}},
      {"slow 40 Hz", {.hz = 40, .amplitude = 0.3, .seconds = 2}},
      {"fast 8 kHz at 44.1 kHz", {.hz = 8000, .amplitude = 0.3}},
      {"fast 11 kHz at 48 kHz", {.hz = 11000, .amplitude = 0.3, .rate_hz = 48000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto toggles = Compare(Samples(c.tone), c.tone.rate_hz);
    EXPECT_NEAR(FallingEdges(toggles), c.tone.hz * c.tone.seconds, 1);
  }
}

TEST(ComparatorTest, NoiseThatFoolsAZeroCrossingAddsNoEdges) {
  Tone noisy{.hz = 1000, .amplitude = 0.1, .noise_rms = 0.1 / std::sqrt(2.0) / 10};
  auto samples = Samples(noisy);
  EXPECT_NEAR(FallingEdges(Compare(samples, noisy.rate_hz)), 1000, 1);
  EXPECT_GT(FallingEdges(Compare(samples, noisy.rate_hz, 0)), 1010);
}

TEST(ComparatorTest, SilenceMakesNoEdges) {
  struct Case {
    const char* name;
    Tone tone;
  } cases[] = {
      {"digital zero", {.amplitude = 0}},
      {"16-bit dither", {.amplitude = 0, .noise_rms = 3e-5}},
      {"DC only", {.amplitude = 0, .dc = 0.3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FallingEdges(Compare(Samples(c.tone), c.tone.rate_hz)), 0);
  }
}

// The automatic threshold follows the peak down: a tone 25 dB quieter counts
// again within a fraction of a second.
TEST(ComparatorTest, HysteresisFollowsASuddenDropInLevel) {
  auto loud = Samples({.hz = 1000, .amplitude = 0.9, .seconds = 0.5});
  auto quiet = Samples({.hz = 1000, .amplitude = 0.05, .seconds = 1.5});
  loud.insert(loud.end(), quiet.begin(), quiet.end());
  EXPECT_NEAR(FallingEdges(Compare(loud, 44100), 1.0), 1000, 1);
}

TEST(ComparatorTest, FixedHysteresisIsAThresholdInFullScale) {
  struct Case {
    double hysteresis;
    int edges;
  } cases[] = {{0.2, 0}, {0.09, 1000}, {0.0, 1000}};
  auto samples = Samples({.hz = 1000, .amplitude = 0.1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hysteresis);
    EXPECT_NEAR(FallingEdges(Compare(samples, 44100, c.hysteresis)), c.edges, 1);
  }
}

// Each toggle lies where the tone crosses the threshold, to far better than
// the 22.7 us between samples.
TEST(ComparatorTest, CrossingTimesAreInterpolatedBetweenSamples) {
  auto toggles = Compare(Samples({.hz = 1000, .amplitude = 0.5}), 44100, 0);
  ASSERT_GT(toggles.size(), 1900u);
  for (const auto& t : toggles) {
    if (t.seconds < 0.1) continue;
    double half_periods = t.seconds / 0.0005;
    EXPECT_NEAR(half_periods, std::round(half_periods), 2e-6 / 0.0005) << t.seconds;
  }
}

}  // namespace
