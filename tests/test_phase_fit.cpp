// The fitted reading on edge times made here: exact on an exact tone, blind
// to the edges a gap leaves out, and with an uncertainty that says how far
// the readings really scatter, whether the edges' timing noise is white or
// alike from edge to edge (as a band-passed tone's is).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/presenters/reading_texts.h"
#include "host/readings/phase_fit.h"

namespace {

// Edge times (ns) of a tone of `hz` from `start_ns`, with the edges in
// [gap_from, gap_to) (indices) left out and jitter added.
std::vector<int64_t> Edges(double hz, int count, double start_ns, const std::vector<double>& jitter_ns = {},
                           int gap_from = -1, int gap_to = -1) {
  std::vector<int64_t> times;
  for (int i = 0; i < count; ++i) {
    if (i >= gap_from && i < gap_to) continue;
    const double t = start_ns + i * 1e9 / hz + (jitter_ns.empty() ? 0 : jitter_ns[i]);
    times.push_back(std::llround(t));
  }
  return times;
}

PhaseFit Fit(const std::vector<int64_t>& times, double hz) {
  PhaseFit fit;
  FitFalls(0, times.size(), [&](uint64_t i) { return times[i]; }, 1e9 / hz, &fit);
  return fit;
}

TEST(PhaseFit, ExactEdgesReadTheToneWhateverIsMissing) {
  struct Case {
    const char* name;
    double hz;
    int count;
    int gap_from, gap_to;
    int pieces;
  } cases[] = {
      {"1 kHz, a second", 1000, 1000, -1, -1, 1},
      {"1234.5 Hz, a key-up of 80 periods", 1234.5, 1234, 300, 380, 2},
      {"700 Hz, one edge missing", 700, 700, 350, 351, 2},
      {"20 Hz", 20, 21, -1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PhaseFit fit = Fit(Edges(c.hz, c.count, 12345.6, {}, c.gap_from, c.gap_to), c.hz);
    // Whole nanoseconds are a rounding of a third of a nanosecond.
    EXPECT_NEAR(fit.hz, c.hz, 1e-9 * c.hz);
    EXPECT_LT(fit.u_hz, 1e-9 * c.hz);
    EXPECT_EQ(fit.pieces, c.pieces);
  }
}

TEST(PhaseFit, TooFewEdgesGiveNoFit) {
  PhaseFit fit;
  const std::vector<int64_t> two = {0, 1'000'000};
  EXPECT_FALSE(FitFalls(0, two.size(), [&](uint64_t i) { return two[i]; }, 1e6, &fit));
  EXPECT_FALSE(FitFalls(0, two.size(), [&](uint64_t i) { return two[i]; }, 0, &fit));
}

// Many gates of jittered edges: the readings' spread about the truth over
// the mean uncertainty is about one, for white jitter and for jitter alike
// over ten edges, which a fit blind to that would understate threefold.
TEST(PhaseFit, TheUncertaintyIsTheReadingsSpread) {
  struct Case {
    const char* name;
    int alike_over;  // edges the jitter is averaged over
  } cases[] = {{"white", 1}, {"alike over 10 edges", 10}, {"alike over 40 edges", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0, 1);
    constexpr double kHz = 1000, kJitterNs = 5000;
    constexpr int kGates = 300, kEdges = 1000;
    double squares = 0, u_sum = 0;
    for (int g = 0; g < kGates; ++g) {
      std::vector<double> white(kEdges + c.alike_over), jitter(kEdges, 0);
      for (double& v : white) v = normal(random);
      for (int i = 0; i < kEdges; ++i) {
        for (int k = 0; k < c.alike_over; ++k) jitter[i] += white[i + k];
        jitter[i] *= kJitterNs / std::sqrt(c.alike_over);
      }
      const PhaseFit fit = Fit(Edges(kHz, kEdges, 1e6, jitter), kHz);
      squares += (fit.hz - kHz) * (fit.hz - kHz);
      u_sum += fit.u_hz;
    }
    const double ratio = std::sqrt(squares / kGates) / (u_sum / kGates);
    EXPECT_GT(ratio, 0.8);
    EXPECT_LT(ratio, 1.3);
  }
}

// The fitted reading as shown: both to the place of the uncertainty's
// second figure.
TEST(PhaseFit, ShownToTheUncertaintysSecondFigure) {
  struct Case {
    double hz, u_hz;
    const char* text;
  } cases[] = {
      {1000.000123, 0.00045, "1000.00012 ± 0.00045 Hz"},
      {1000.000123, 0.0045, "1000.0001 ± 0.0045 Hz"},
      {440.2567, 1.2, "440.3 ± 1.2 Hz"},
      {440.2567, 12, "440 ± 12 Hz"},
      {1234.5, 0, "1234.500000000 ± 0.000000000 Hz"},
  };
  for (const auto& c : cases) {
    ReadingSnapshot r;
    r.has_fit = true;
    r.fit_hz = c.hz;
    r.u_hz = c.u_hz;
    EXPECT_EQ(FittedText(r), c.text);
  }
  EXPECT_EQ(FittedText(ReadingSnapshot{}), "");
}

}  // namespace
