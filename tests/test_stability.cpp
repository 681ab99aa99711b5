// The stability summary: statistics of the full gates' readings and their
// overlapping Allan deviation, against a series worked out by hand, white
// frequency noise of known level, gaps of every kind, and the program's
// --summary file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/stability.h"
#include "tests/support/fixture.h"

namespace {

ReadingSnapshot Gate(double seconds, double hz) {
  ReadingSnapshot r;
  r.seconds = seconds;
  r.view = ProgramView::Counter;
  r.has_hires = true;
  r.hires_hz = hz;
  r.quality = GateWord::Ok;
  return r;
}

// A series of readings one second apart, from t = 1 s.
StabilitySummary Summarise(const std::vector<ReadingSnapshot>& readings) {
  std::string error;
  EXPECT_TRUE(StartStability("", &error)) << error;
  for (const ReadingSnapshot& r : readings) StabilityReading(r);
  StabilitySummary summary = StabilityResult();
  StopStability();
  return summary;
}

std::vector<ReadingSnapshot> Series(const std::vector<double>& hz, double from_s = 1) {
  std::vector<ReadingSnapshot> readings;
  for (size_t i = 0; i < hz.size(); ++i) readings.push_back(Gate(from_s + i, hz[i]));
  return readings;
}

// Eight readings that alternate around a drift of 0.5 Hz a gate:
// 1000 + 0, 2, 1, 3, 2, 4, 3, 5.
// m = 1: the seven differences are 2, -1, 2, -1, 2, -1, 2; their squares
//   add up to 19, so the variance is 19 / (2 * 7) and the deviation
//   sqrt(19 / 14) Hz.
// m = 2: the means of two are 1, 1.5, 2, 2.5, 3, 3.5, 4; the five
//   differences two apart are all 1: variance 5 / (2 * 5) = 0.5.
// m = 4 would need 16 readings for three pairs of means: not told.
TEST(Stability, ShortSeriesAsWorkedOutByHand) {
  const StabilitySummary s = Summarise(Series({1000, 1002, 1001, 1003, 1002, 1004, 1003, 1005}));
  EXPECT_EQ(s.gates, 8);
  EXPECT_EQ(s.runs, 1);
  EXPECT_EQ(s.left_out, 0);
  EXPECT_DOUBLE_EQ(s.mean_hz, 1002.5);
  EXPECT_NEAR(s.sd_hz, std::sqrt(18.0 / 7), 1e-12);   // the squares about the mean add up to 18
  EXPECT_EQ(s.min_hz, 1000);
  EXPECT_EQ(s.max_hz, 1005);
  EXPECT_DOUBLE_EQ(s.spacing_s, 1);
  ASSERT_EQ(s.allan.size(), 2u);
  EXPECT_EQ(s.allan[0].gates, 1);
  EXPECT_EQ(s.allan[0].terms, 7);
  EXPECT_NEAR(s.allan[0].adev_hz, std::sqrt(19.0 / 14), 1e-12);
  EXPECT_NEAR(s.allan[0].adev, std::sqrt(19.0 / 14) / 1002.5, 1e-15);
  EXPECT_DOUBLE_EQ(s.allan[0].tau_s, 1);
  EXPECT_EQ(s.allan[1].gates, 2);
  EXPECT_EQ(s.allan[1].terms, 5);
  EXPECT_NEAR(s.allan[1].adev_hz, std::sqrt(0.5), 1e-12);
  EXPECT_DOUBLE_EQ(s.allan[1].tau_s, 2);

  StabilityReport report;
  report.statistics = s;
  const std::string csv = StabilityCsv(report);
  EXPECT_EQ(csv.rfind("quantity,gates,tau_s,terms,value,low,high,edf,noise,segment\ncount,,,,8,,,,,\nleft_out,,,,0,,,,,\n"
                      "runs,,,,1,,,,,\nmean_hz,,,,1002.500000,,,,,\n",
                      0),
            0u)
      << csv;
  char line[80];
  std::snprintf(line, sizeof line, "\nadev,2,2.000000,5,%.6e,", std::sqrt(0.5) / 1002.5);
  EXPECT_NE(csv.find(line), std::string::npos) << csv;

  // With a reference, the same series as corrected readings: the reciprocal
  // ones (here all off by 50 ppm and more) are not taken; a gate whose
  // reference was lost is a gap.
  std::vector<ReadingSnapshot> referenced = Series({1000, 1002, 1001, 1003, 1002, 1004, 1003, 1005});
  for (size_t i = 0; i < referenced.size(); ++i) {
    ReadingSnapshot& r = referenced[i];
    r.referenced = r.has_corrected = true;
    r.corrected_hz = r.hires_hz;
    r.hires_hz *= 1 + 50e-6 * (i + 1);
  }
  const StabilitySummary c = Summarise(referenced);
  EXPECT_STREQ(c.readings, "corrected readings");
  EXPECT_DOUBLE_EQ(c.mean_hz, 1002.5);
  ASSERT_EQ(c.allan.size(), 2u);
  EXPECT_NEAR(c.allan[0].adev_hz, std::sqrt(19.0 / 14), 1e-12);
  referenced[4].has_corrected = false;
  referenced[4].quality = GateWord::NoReference;
  EXPECT_EQ(Summarise(referenced).left_out, 1);
}

// Two runs of four readings (1000, 1001, 1000, 1001 and 1010, 1011, 1010,
// 1011) with one gate between them that is left out: the differences inside
// each run are all 1 Hz, so the deviation at one gate is sqrt(1/2) Hz; the
// 9 Hz step across the gap would raise it if the runs were joined.
TEST(Stability, AGapSplitsTheSeriesAndIsNeverJoinedAcross) {
  struct Case {
    const char* name;
    void (*spoil)(ReadingSnapshot*);
    int64_t left_out;
    int64_t gates;        // the gate between counts in the statistics
    int64_t other_step;
  } cases[] = {
      {"a gate a key cut short", [](ReadingSnapshot* r) { r->full_gate = false; }, 1, 8, 0},
      {"a gate marked noisy", [](ReadingSnapshot* r) { r->quality = GateWord::Noisy; }, 1, 8, 0},
      {"a gate marked late", [](ReadingSnapshot* r) { r->quality = GateWord::Late; }, 1, 8, 0},
      {"a gate without a reciprocal reading", [](ReadingSnapshot* r) { r->has_hires = false; }, 1, 8, 0},
      {"a scope chart readout", [](ReadingSnapshot* r) { r->view = ProgramView::Scope; }, 0, 8, 0},
      {"a gate at another precision step", [](ReadingSnapshot* r) { r->precision_hz = 2; }, 0, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReadingSnapshot> readings = Series({1000, 1001, 1000, 1001, 1005, 1010, 1011, 1010, 1011});
    c.spoil(&readings[4]);
    const StabilitySummary s = Summarise(readings);
    EXPECT_EQ(s.runs, 2);
    EXPECT_EQ(s.left_out, c.left_out);
    EXPECT_EQ(s.gates, c.gates);
    EXPECT_EQ(s.other_step_gates, c.other_step);
    EXPECT_DOUBLE_EQ(s.spacing_s, 1) << "no spacing taken across the gap";
    ASSERT_EQ(s.allan.size(), 1u) << "each run is too short for two gates' averages";
    EXPECT_EQ(s.allan[0].terms, 6);
    EXPECT_NEAR(s.allan[0].adev_hz, std::sqrt(0.5), 1e-12);
  }
  // Gates with no word (the generated inputs) count as ok.
  std::vector<ReadingSnapshot> unmarked = Series({1000, 1001, 1000, 1001});
  for (auto& r : unmarked) r.quality = GateWord::None;
  EXPECT_EQ(Summarise(unmarked).gates, 4);
}

// The overlapping estimate straight from its definition, over one run:
// every start j (a multiple of `stride`) with two whole averages of m after it.
struct Direct {
  double adev_hz;
  int64_t terms;
};
Direct DirectAllan(const std::vector<double>& hz, int64_t m, int64_t stride) {
  std::vector<long double> prefix(hz.size() + 1, 0);
  for (size_t i = 0; i < hz.size(); ++i) prefix[i + 1] = prefix[i] + (hz[i] - hz[0]);
  long double squares = 0;
  int64_t terms = 0;
  for (int64_t j = 0; j + 2 * m <= static_cast<int64_t>(hz.size()); j += stride) {
    long double d = ((prefix[j + 2 * m] - prefix[j + m]) - (prefix[j + m] - prefix[j])) / m;
    squares += d * d;
    ++terms;
  }
  return {static_cast<double>(std::sqrt(squares / (2 * terms))), terms};
}

// White frequency noise of a known level: the deviation at m gates is
// sigma / sqrt(m), to within the estimate's own scatter (about
// 1 / sqrt(3 N / m) of it); and every figure is the definition's, with the
// terms taken at every gate up to 16384 gates and at every 1024th beyond.
TEST(Stability, WhiteFrequencyNoiseFallsAsOneOverTheRootOfTau) {
  const double nominal_hz = 10000, sigma = 1e-7;
  const size_t n = 140000;
  std::mt19937_64 random(2024);
  std::normal_distribution<double> noise(0, sigma);
  std::vector<double> hz(n);
  std::vector<ReadingSnapshot> readings;
  readings.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    hz[i] = nominal_hz * (1 + noise(random));
    readings.push_back(Gate(0.5 * (i + 1), hz[i]));
  }
  const StabilitySummary s = Summarise(readings);
  EXPECT_NEAR(s.sd_hz / nominal_hz, sigma, sigma * 0.01);
  EXPECT_NEAR(s.spacing_s, 0.5, 1e-9);
  ASSERT_EQ(s.allan.size(), 16u) << "1 to 32768 gates: 140000 gates hold three pairs of 32768";
  for (const AllanPoint& p : s.allan) {
    SCOPED_TRACE(p.gates);
    const int64_t stride = p.gates <= 16384 ? 1 : 1024;
    const Direct direct = DirectAllan(hz, p.gates, stride);
    EXPECT_EQ(p.terms, direct.terms);
    EXPECT_NEAR(p.adev_hz, direct.adev_hz, direct.adev_hz * 1e-9);
    EXPECT_NEAR(p.tau_s, 0.5 * p.gates, 1e-6 * p.gates);
    if (p.gates <= 4096) {
      const double scatter = 1 / std::sqrt(3.0 * n / p.gates);
      EXPECT_NEAR(p.adev * std::sqrt(static_cast<double>(p.gates)) / sigma, 1, 5 * scatter);
    }
    // The modified deviation of white frequency noise: sigma sqrt((m^2 + 1) / (2 m^3)) * sqrt(m),
    // and the time deviation tau / sqrt(3) times it; each inside its interval.
    const double m = static_cast<double>(p.gates);
    if (p.gates <= 1024) {
      EXPECT_NEAR(p.mdev / (sigma * std::sqrt((m * m + 1) / (2 * m * m * m))), 1, 5 * std::sqrt(2 / p.mdev_edf));
      EXPECT_EQ(p.noise, PowerLawNoise::WhiteFrequency);
    }
    EXPECT_NEAR(p.tdev_s, p.tau_s / std::sqrt(3.0) * p.mdev, 1e-12 * p.tdev_s);
    EXPECT_LT(p.adev_interval.low, p.adev);
    EXPECT_GT(p.adev_interval.high, p.adev);
    EXPECT_LT(p.tdev_interval.low, p.tdev_s);
    EXPECT_GT(p.tdev_interval.high, p.tdev_s);
  }
}

// The time deviation from its definition, on the phase in seconds of the
// fractional frequencies (x[k] = tau0 times the sum of the first k of them,
// tau0 the gates' spacing):
//   tvar(m) = 1 / (6 T) * sum over j of (mean over i = j .. j+m-1 of x[i+2m] - 2 x[i+m] + x[i])^2
// for white phase noise of 1 ns on the gates' ends and for white frequency
// noise of 1e-9, readings half a second apart. White phase noise of sigma
// gives sigma / sqrt(m).
TEST(Stability, TheTimeDeviationIsItsDefinition) {
  const double nominal_hz = 1000, tau0 = 0.5;
  struct Case {
    const char* name;
    bool white_phase;
  } cases[] = {{"white phase noise", true}, {"white frequency noise", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(77);
    std::normal_distribution<double> noise(0, 1);
    const size_t n = 4000;
    std::vector<double> y(n);
    double last_x = 1e-9 * noise(random);
    for (size_t i = 0; i < n; ++i) {
      if (c.white_phase) {
        const double x = 1e-9 * noise(random);
        y[i] = (x - last_x) / tau0;
        last_x = x;
      } else {
        y[i] = 1e-9 * noise(random);
      }
    }
    std::vector<ReadingSnapshot> readings;
    for (size_t i = 0; i < n; ++i) readings.push_back(Gate(tau0 * (i + 1), nominal_hz * (1 + y[i])));
    const StabilitySummary s = Summarise(readings);
    ASSERT_GE(s.allan.size(), 6u);
    // The summary's fractions are of its mean reading.
    std::vector<long double> x(n + 1, 0);
    for (size_t i = 0; i < n; ++i) x[i + 1] = x[i] + tau0 * (readings[i].hires_hz / s.mean_hz - 1);
    for (const AllanPoint& p : s.allan) {
      SCOPED_TRACE(p.gates);
      const int64_t m = p.gates;
      long double squares = 0;
      int64_t terms = 0;
      for (int64_t j = 0; j + 3 * m - 1 <= static_cast<int64_t>(n); ++j, ++terms) {
        long double inner = 0;
        for (int64_t i = j; i < j + m; ++i) inner += x[i + 2 * m] - 2 * x[i + m] + x[i];
        squares += (inner / m) * (inner / m);
      }
      const double tdev = static_cast<double>(std::sqrt(squares / (6 * terms)));
      EXPECT_EQ(p.mdev_terms, terms);
      EXPECT_NEAR(p.tdev_s, tdev, tdev * 1e-6);
      if (c.white_phase) {
        EXPECT_NEAR(p.tdev_s / (1e-9 / std::sqrt(static_cast<double>(m))), 1, 0.3);
      }
    }
  }
}

std::map<std::string, std::string> CsvValues(const std::string& csv);

// A live input's segments are told in UTC as well as machine time, in the
// line and in the summary's rows; with a dial in RF, and with a nominal the
// deviation from it.
TEST(Stability, ASegmentIsToldInUtcAndRf) {
  std::vector<ReadingSnapshot> readings = Series({1000.25, 1000.26, 1000.24, 1000.25});
  const int64_t first_ms = 1740852245250;   // 2025-03-01T18:04:05.250Z
  for (size_t i = 0; i < readings.size(); ++i) {
    readings[i].has_utc = true;
    readings[i].utc_ms = first_ms + 1000 * static_cast<int64_t>(i);
    readings[i].has_deviation = true;
    readings[i].nominal_hz = 7031000;
  }
  std::string error;
  StabilitySetup setup;
  setup.dial = Dial{7030000, +1};
  ASSERT_TRUE(StartStability("", &error, setup));
  for (const ReadingSnapshot& r : readings) StabilityReading(r);
  ReadingSnapshot gone = Gate(5, 0);
  gone.has_hires = false;
  gone.quality = GateWord::NoSignal;
  StabilityReading(gone);
  const StabilityReport report = StabilityReportSoFar();
  StopStability();
  ASSERT_EQ(report.segments.size(), 1u);
  const std::string line = SegmentLine(report.segments[0], report);
  // It began when its first gate began: at machine time 0, a second before
  // that gate's end.
  EXPECT_NE(line.find("segment 1, 2025-03-01T18:04:04.250Z to 2025-03-01T18:04:08.250Z (0.000 s to 4.000 s)"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("RF (USB) 7031000.250000 Hz, deviation +0.250000 Hz +35.6 ppb"), std::string::npos) << line;
  const auto values = CsvValues(StabilityCsv(report));
  EXPECT_EQ(values.at("segment_end_utc#1"), "2025-03-01T18:04:08.250Z");
  EXPECT_EQ(values.at("segment_rf_mean_hz#1"), "7031000.250000");
  EXPECT_EQ(values.at("segment_dev_hz#1"), "0.250000");
}

// A keyed carrier's gates count with their burst-mode readings; the words
// that mark a doubt about the signal still leave a gate out.
TEST(Stability, KeyedGatesCountAndMarkedOnesDoNot) {
  struct Case {
    GateWord word;
    int64_t gates;
  } cases[] = {{GateWord::Keyed, 6}, {GateWord::Ok, 6},       {GateWord::None, 6},
               {GateWord::Noisy, 3}, {GateWord::NoSignal, 3}, {GateWord::Transient, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(GateWordText(c.word));
    std::vector<ReadingSnapshot> readings = Series({1000.25, 1000.24, 1000.26, 1000.25, 1000.25, 1000.24});
    for (size_t i = 3; i < readings.size(); ++i) readings[i].quality = c.word;
    const StabilitySummary s = Summarise(readings);
    EXPECT_EQ(s.gates, c.gates);
    EXPECT_EQ(s.keyed_gates, c.word == GateWord::Keyed ? 3 : 0);
  }
}

// ---- the program -------------------------------------------------------

std::map<std::string, std::string> CsvValues(const std::string& csv) {
  std::map<std::string, std::string> values;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields(1);
    for (char ch : line) {
      if (ch == ',') fields.emplace_back();
      else fields.back() += ch;
    }
    if (fields.size() < 10) continue;
    const bool per_tau = fields[0] == "adev" || fields[0] == "mdev" || fields[0] == "tdev_s";
    std::string key = per_tau ? fields[0] + "," + fields[1] : fields[0];
    if (!fields[9].empty()) key += "#" + fields[9];
    values[key] = fields[4];
  }
  return values;
}

// A tone through the whole program: the summary on standard error at the
// end, and as CSV in the --summary file; the gate that ESC cut short and the
// gates after a change of precision step are told apart.
TEST(StabilityRun, TheRunEndsWithTheSummaryOnStderrAndInItsFile) {
  fixture::WorkDir dir;
  std::string out, err;
  ASSERT_EQ(fixture::RunExecutable("--input tone:1234.5 --clock virtual --display none --run-for 12.5s "
                                   "--keys 8.5s=space --summary sum.csv",
                                   &out, &err),
            0)
      << err;
  EXPECT_NE(err.find("Stability of the reciprocal readings: "), std::string::npos) << err;
  EXPECT_NE(err.find("overlapping Allan deviation of the reciprocal readings' fractional frequency"), std::string::npos) << err;
  const auto values = CsvValues(dir.Read("sum.csv"));
  EXPECT_EQ(values.at("left_out"), "2") << "the space's gate and ESC's";
  EXPECT_EQ(values.at("runs"), "1");
  EXPECT_GE(std::stoi(values.at("other_step")), 6) << "the 2 Hz step's gates";
  EXPECT_NEAR(std::stod(values.at("mean_hz")), 1234.5, 1e-5);
  EXPECT_NEAR(std::stod(values.at("spacing_s")), 1.000625, 1e-4);
  EXPECT_TRUE(values.count("adev,1") && values.count("adev,2")) << dir.Read("sum.csv");
  EXPECT_LT(std::stod(values.at("adev,1")), 1e-8) << "a generated tone is exact";
}

// The summary file and the frequency record are written the safe way:
// refused at the start where they cannot be (the summary as the plot is,
// its room set aside then, the frequency record's too), and a record of no
// counted gate replacing nothing.
TEST(StabilityRun, TheSummaryFileIsRefusedOrKeptAsTheOtherOutputs) {
  const std::string run = "\"$Z\" --clock virtual --display none --run-for 2s >/dev/null ";
  const std::string tone = run + "--input tone:1000 ";
  struct Case {
    const char* name;
    std::string script;
    int status;
    const char* said;
    const char* kept;   // the file that must still say "old"; null for none
  } cases[] = {
      {"a folder in its place", "mkdir s.csv; " + tone + "--summary s.csv 2>err.txt", 2,
       "cannot write the summary s.csv: is a directory, not a regular file", nullptr},
      {"config.cfg", tone + "--summary config.cfg 2>err.txt", 2, "which the program reads", nullptr},
      {"a file that cannot grow: said at the start",
       "echo old > s.csv; (ulimit -f 64; " + tone + "--summary s.csv) 2>&1 | cat >err.txt; exit ${PIPESTATUS[0]}", 2,
       "cannot write the summary s.csv: File too large", "s.csv"},
      {"the record: a folder in its place", "mkdir r.txt; " + tone + "--frequency-record r.txt 2>err.txt", 2,
       "cannot write the frequency record r.txt: is a directory, not a regular file", nullptr},
      {"the record: a file that cannot grow: said at the start",
       "echo old > r.txt; (ulimit -f 64; " + tone + "--frequency-record r.txt) 2>&1 | cat >err.txt; "
       "exit ${PIPESTATUS[0]}",
       2, "cannot write the frequency record r.txt: File too large", "r.txt"},
      {"the record of no counted gate", "echo old > r.txt; " + run + "--input none --frequency-record r.txt 2>err.txt",
       0, "", "r.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's runtime writes a file of its own before main,
    // which a size limit of 0 kills with SIGXFSZ.
    if (c.status == 3) continue;
#endif
    fixture::WorkDir dir;
    const std::string config = dir.Read("config.cfg");
    EXPECT_EQ(fixture::RunScript(c.script), c.status);
    EXPECT_NE(dir.Read("err.txt").find(c.said), std::string::npos) << dir.Read("err.txt");
    EXPECT_EQ(dir.Read("config.cfg"), config);
    if (c.kept) {
      EXPECT_EQ(dir.Read(c.kept), "old\n");
    }
  }
}

}  // namespace
