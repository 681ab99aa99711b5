// Segments of a run and the figures of each: where a run splits (the signal
// gone, another step, another tone), what stays in (a lone excursion, left-
// out gates), the robust outlier rule, and the mean, its standard error and
// the drift against a computation written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/readings/segments.h"
#include "host/readings/reading_figures.h"

namespace {

// ---- the figures of a stretch of readings -----------------------------

TEST(ReadingFigures, MedianSpreadOutliersAndDrift) {
  struct Case {
    const char* name;
    std::vector<double> hz;
    double least_hz;
    double median, mean;
    int64_t used, outliers;
  } cases[] = {
      {"odd count", {3, 1, 2}, 0, 2, 2, 3, 0},
      {"even count", {4, 1, 3, 2}, 0, 2.5, 2.5, 4, 0},
      // MAD 1 (|x - 3|: 2 1 0 1 2 and 97), 5 x 1.4826 = 7.4: 100 is out.
      {"one far off", {1, 2, 3, 4, 5, 100}, 0, 3.5, 3, 5, 1},
      // Over half equal: the MAD is 0 and the least distance decides.
      {"exact readings, one a hair off", {7, 7, 7, 7, 7.001}, 0.01, 7, 7.0002, 5, 0},
      {"exact readings, one well off", {7, 7, 7, 7, 7.1}, 0.01, 7, 7, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> seconds(c.hz.size()), scratch(c.hz.size());
    for (size_t i = 0; i < seconds.size(); ++i) seconds[i] = i;
    const ReadingFigures f = DescribeReadings(seconds.data(), c.hz.data(), c.hz.size(), c.least_hz, scratch.data());
    EXPECT_DOUBLE_EQ(f.median_hz, c.median);
    EXPECT_NEAR(f.mean_hz, c.mean, 1e-12);
    EXPECT_EQ(f.used, c.used);
    EXPECT_EQ(f.outliers, c.outliers);
  }

  // A drift of 2 mHz/s with white noise of 1 mHz, 200 readings a second
  // apart: the slope and its uncertainty as least squares gives them, and
  // the mean's standard error sd / sqrt(n).
  std::mt19937_64 random(11);
  std::normal_distribution<double> noise(0, 1e-3);
  const size_t n = 200;
  std::vector<double> seconds(n), hz(n), scratch(n);
  for (size_t i = 0; i < n; ++i) seconds[i] = 1.000625 * i + 3, hz[i] = 1000.25 + 2e-3 * seconds[i] + noise(random);
  const ReadingFigures f = DescribeReadings(seconds.data(), hz.data(), n, 0, scratch.data());
  double st = 0, sh = 0, stt = 0, sth = 0;
  for (size_t i = 0; i < n; ++i) st += seconds[i], sh += hz[i], stt += seconds[i] * seconds[i], sth += seconds[i] * hz[i];
  const double slope = (n * sth - st * sh) / (n * stt - st * st), intercept = (sh - slope * st) / n;
  double residuals = 0, spread = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = hz[i] - intercept - slope * seconds[i];
    residuals += r * r;
    spread += (hz[i] - sh / n) * (hz[i] - sh / n);
  }
  const double u = std::sqrt(residuals / (n - 2) / (stt - st * st / n));
  ASSERT_TRUE(f.has_drift);
  EXPECT_NEAR(f.drift_hz_per_s, slope, 1e-12);
  EXPECT_NEAR(f.drift_u_hz_per_s, u, 1e-9 * u);
  EXPECT_NEAR(f.drift_hz_per_s, 2e-3, 4 * u);
  EXPECT_NEAR(f.sd_hz, std::sqrt(spread / (n - 1)), 1e-12);
  EXPECT_NEAR(f.sem_hz, f.sd_hz / std::sqrt(double(n)), 1e-15);
  EXPECT_EQ(f.outliers, 0) << "a drift is no outlier";
}

// ---- splitting a run --------------------------------------------------

struct GateRun {
  Segmenter segmenter;
  std::vector<Segment> segments;
  double seconds = 0;
  GateRun() { StartSegments(&segmenter); }
  void Gate(SegmentGateKind kind, double hz = 0, int precision_hz = 1) {
    seconds += 1.000625;
    SegmentGate g;
    g.kind = kind;
    g.seconds = seconds;
    g.hz = hz;
    g.precision_hz = precision_hz;
    Segment ended;
    if (SegmentGateEnded(&segmenter, g, &ended)) segments.push_back(ended);
  }
  void Counted(double hz, int precision_hz = 1) { Gate(SegmentGateKind::Counted, hz, precision_hz); }
  void Gone(int gates = 1) {
    for (int i = 0; i < gates; ++i) Gate(SegmentGateKind::SignalGone);
  }
  std::vector<Segment> Finish() {
    Segment ended;
    if (FinishSegments(&segmenter, &ended)) segments.push_back(ended);
    return segments;
  }
};

// Three keyed transmissions with silence between, each its own tone and
// noise: three segments with their own means, standard errors and counts,
// a transmission's marked gates left out of it, and the silence in none.
TEST(Segments, ThreeTransmissionsWithSilenceBetweenAreThreeSegments) {
  struct Transmission {
    double hz, sigma;
    int gates, left_out;
  } transmissions[] = {{1000.25, 2e-3, 60, 2}, {1003.1, 5e-3, 45, 1}, {998.7, 1e-3, 90, 1}};
  std::mt19937_64 random(3);
  GateRun run;
  run.Gone(4);
  struct Expected {
    double mean, sem, start_s, end_s;
  };
  std::vector<Expected> expected;
  for (const Transmission& t : transmissions) {
    run.Gate(SegmentGateKind::LeftOut);   // the key goes down in the gate: marked
    const double start_s = run.seconds;
    std::normal_distribution<double> noise(0, t.sigma);
    double sum = 0, squares = 0;
    std::vector<double> hz;
    for (int i = 0; i < t.gates; ++i) {
      hz.push_back(t.hz + noise(random));
      sum += hz.back();
      run.Counted(hz.back());
      if (i == 10 && t.left_out > 1) run.Gate(SegmentGateKind::LeftOut);
    }
    const double mean = sum / t.gates;
    for (double h : hz) squares += (h - mean) * (h - mean);
    expected.push_back(Expected{mean, std::sqrt(squares / (t.gates - 1) / t.gates), start_s, run.seconds});
    run.Gone(5);
  }
  const std::vector<Segment> segments = run.Finish();
  ASSERT_EQ(segments.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    const Segment& s = segments[i];
    EXPECT_EQ(s.number, static_cast<int>(i + 1));
    EXPECT_EQ(s.figures.used, transmissions[i].gates);
    EXPECT_EQ(s.figures.outliers, 0);
    EXPECT_EQ(s.left_out, transmissions[i].left_out);
    EXPECT_NEAR(s.figures.mean_hz, expected[i].mean, 1e-9);
    EXPECT_NEAR(s.figures.sem_hz, expected[i].sem, 1e-9 * expected[i].sem);
    EXPECT_NEAR(s.figures.mean_hz, transmissions[i].hz, 4 * expected[i].sem);
    EXPECT_DOUBLE_EQ(s.start_s, expected[i].start_s) << "the first gate begins where the marked one ended";
    EXPECT_DOUBLE_EQ(s.end_s, expected[i].end_s);
  }
}

// One bad gate in a segment: rejected by the robust rule and counted, the
// segment not split, the mean that of the others.
TEST(Segments, AnOutlierIsRejectedAndCountedWithoutSplittingTheSegment) {
  struct Case {
    const char* name;
    double outlier_hz;   // in a segment of 1000.25 Hz, sd 1 mHz
  } cases[] = {
      {"within the jump bound (100 ppm)", 1000.27},
      {"far off", 1012.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(4);
    std::normal_distribution<double> noise(0, 1e-3);
    GateRun run;
    double sum = 0;
    for (int i = 0; i < 40; ++i) {
      const double hz = i == 17 ? c.outlier_hz : 1000.25 + noise(random);
      if (i != 17) sum += hz;
      run.Counted(hz);
    }
    const std::vector<Segment> segments = run.Finish();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].figures.outliers, 1);
    EXPECT_EQ(segments[0].figures.used, 39);
    EXPECT_NEAR(segments[0].figures.mean_hz, sum / 39, 1e-9);
  }
}

// Where a run splits, and where it does not.
TEST(Segments, ARunSplitsWhereTheSignalGoesTheStepChangesOrTheToneMoves) {
  struct Case {
    const char* name;
    void (*play)(GateRun*);
    std::vector<int64_t> readings;   // per segment, used and rejected
  } cases[] = {
      {"a gate without a signal",
       [](GateRun* r) {
         for (int i = 0; i < 6; ++i) r->Counted(1000);
         r->Gone();
         for (int i = 0; i < 4; ++i) r->Counted(1000);
       },
       {6, 4}},
      {"marked gates between are no split",
       [](GateRun* r) {
         for (int i = 0; i < 6; ++i) r->Counted(1000);
         r->Gate(SegmentGateKind::LeftOut);
         r->Gate(SegmentGateKind::OtherView);
         for (int i = 0; i < 4; ++i) r->Counted(1000);
       },
       {10}},
      {"another precision step",
       [](GateRun* r) {
         for (int i = 0; i < 6; ++i) r->Counted(1000);
         for (int i = 0; i < 4; ++i) r->Counted(1000, 2);
       },
       {6, 4}},
      {"another tone without a gap",
       [](GateRun* r) {
         for (int i = 0; i < 6; ++i) r->Counted(1000);
         for (int i = 0; i < 4; ++i) r->Counted(1000.5);
       },
       {6, 4}},
      {"another tone after two readings that disagree",
       [](GateRun* r) {
         for (int i = 0; i < 6; ++i) r->Counted(1000);
         r->Counted(1377);
         for (int i = 0; i < 4; ++i) r->Counted(2127);
       },
       {6, 1, 4}},
      // (the last reading, with none after it to say whether the tone moved,
      // stays with the one before)
      {"a glide further than the bound every gate: a segment each",
       [](GateRun* r) {
         for (int i = 0; i < 5; ++i) r->Counted(1000 + 300 * i);
       },
       {1, 1, 1, 2}},
      {"a drift of 20 ppm a gate is followed",
       [](GateRun* r) {
         for (int i = 0; i < 30; ++i) r->Counted(1000 * (1 + 20e-6 * i));
       },
       {30}},
      {"a lone excursion stays in",
       [](GateRun* r) {
         for (int i = 0; i < 6; ++i) r->Counted(1000);
         r->Counted(1003);
         for (int i = 0; i < 4; ++i) r->Counted(1000);
       },
       {11}},
      {"an excursion just before the signal goes stays in",
       [](GateRun* r) {
         for (int i = 0; i < 6; ++i) r->Counted(1000);
         r->Counted(1003);
         r->Gone();
       },
       {7}},
      {"at the 50 Hz step the bound is 0.5 %",
       [](GateRun* r) {
         for (int i = 0; i < 6; ++i) r->Counted(1000 + (i % 2) * 3, 50);
         for (int i = 0; i < 4; ++i) r->Counted(1010, 50);
       },
       {6, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateRun run;
    c.play(&run);
    const std::vector<Segment> segments = run.Finish();
    ASSERT_EQ(segments.size(), c.readings.size());
    for (size_t i = 0; i < segments.size(); ++i)
      EXPECT_EQ(segments[i].figures.used + segments[i].figures.outliers, c.readings[i]) << "segment " << i + 1;
  }
}

// The displays' figure: the open segment's running mean and its standard
// error, reading by reading; nothing while no segment is open.
TEST(Segments, TheOpenSegmentHasARunningMeanAndStandardError) {
  GateRun run;
  EXPECT_FALSE(CurrentSegment(run.segmenter).open);
  run.Counted(1000.1);
  run.Counted(1000.3);
  run.Counted(1000.2);
  SegmentSoFar so_far = CurrentSegment(run.segmenter);
  ASSERT_TRUE(so_far.open);
  EXPECT_EQ(so_far.number, 1);
  EXPECT_EQ(so_far.gates, 3);
  EXPECT_NEAR(so_far.mean_hz, 1000.2, 1e-12);
  EXPECT_NEAR(so_far.sem_hz, 0.1 / std::sqrt(3.0), 1e-9);
  run.Gone();
  EXPECT_FALSE(CurrentSegment(run.segmenter).open);
  // A segment holds at most kMostSegmentGates readings; the tone goes on in
  // the next.
  GateRun long_run;
  for (int64_t i = 0; i < kMostSegmentGates + 10; ++i) long_run.Counted(1000);
  const std::vector<Segment> segments = long_run.Finish();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].figures.used + segments[1].figures.used, kMostSegmentGates + 10);
  EXPECT_LE(segments[0].figures.used, kMostSegmentGates);
}

}  // namespace
