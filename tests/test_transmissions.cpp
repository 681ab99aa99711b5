// A frequency measuring test through the whole program: keyed carriers
// with silence between make one segment each, told on standard error and
// in the summary; the radio frequency from the dial on either sideband; and
// the frequency record read back against the log.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/readings/readings.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

bool WriteSamples(const std::string& path, const std::vector<float>& samples, int rate_hz) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const sf_count_t n = static_cast<sf_count_t>(samples.size());
  const bool written = sf_write_float(file, samples.data(), n) == n;
  return sf_close(file) == 0 && written;
}

struct Transmission {
  double hz;
  double seconds;
};

// Each transmission a Morse-keyed carrier in a little noise, with silence
// before, between and after.
std::vector<float> Transmissions(const std::vector<Transmission>& transmissions, double silence_s, int rate_hz) {
  std::vector<float> all(static_cast<size_t>(silence_s * rate_hz), 0.0f);
  for (const Transmission& t : transmissions) {
    signals::Signal s;
    s.rate_hz = rate_hz;
    s.seconds = t.seconds;
    s.hz = t.hz;
    s.dbfs = -12;
    s.key_wpm = 15;
    s.key_ramp_ms = 4;
    s.white_snr_db = 30;
    s.bits = 0;
    const std::vector<float> keyed = signals::Samples(s);
    all.insert(all.end(), keyed.begin(), keyed.end());
    all.insert(all.end(), static_cast<size_t>(silence_s * rate_hz), 0.0f);
  }
  return all;
}

// The mean of readings and its standard error, sd / sqrt(n).
struct MeanAndError {
  double mean = 0, sem = 0;
};
MeanAndError MeanOf(const std::vector<double>& hz) {
  MeanAndError m;
  double squares = 0;
  for (double h : hz) m.mean += h / hz.size();
  for (double h : hz) squares += (h - m.mean) * (h - m.mean);
  m.sem = std::sqrt(squares / (hz.size() - 1) / hz.size());
  return m;
}

std::map<std::string, std::string> SummaryValues(const std::string& csv) {
  std::map<std::string, std::string> values;
  for (const auto& row : fixture::CsvRows(csv)) {
    std::string key = row.at("quantity");
    if (!row.at("segment").empty()) key += "#" + row.at("segment");
    values[key] = row.at("value");
  }
  return values;
}

double Number(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() || it->second.empty() ? NAN : std::stod(it->second);
}

// Three transmissions, 5 s of silence between: three segments, each with
// the mean, standard error and count of the log's counted readings inside
// it (less the outliers it rejected, the readings furthest from its median),
// and its tone (the keyed carriers' burst-mode readings lie within some tens
// of ppm of it); one line for each on standard error, the last told in the
// summary alone.
TEST(FrequencyTest, ThreeKeyedTransmissionsAreThreeSegments) {
  fixture::WorkDir dir;
  const std::vector<Transmission> carriers = {{1000.25, 10}, {1003.1, 8}, {996.4, 8}};
  ASSERT_TRUE(WriteSamples("test.wav", Transmissions(carriers, 5, 48000), 48000));
  std::string out, err;
  ASSERT_EQ(fixture::RunExecutable("--input wav:test.wav --clock virtual --display none --run-for 46s "
                                   "--log log.csv --summary summary.csv",
                                   &out, &err),
            0)
      << err;
  const auto values = SummaryValues(dir.Read("summary.csv"));
  ASSERT_EQ(Number(values, "segments"), 3) << dir.Read("summary.csv");
  const std::vector<fixture::LogRow> rows = fixture::ReadLogFile("log.csv");
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string k = "#" + std::to_string(n);
    const double from = Number(values, "segment_start_s" + k), to = Number(values, "segment_end_s" + k);
    std::vector<double> hz;
    for (const auto& row : rows)
      if (row.seconds > from && row.seconds <= to + 1e-6 && row.gate == "full" && row.has_hires &&
          (row.quality == "keyed" || row.quality == "ok"))
        hz.push_back(row.hires_hz);
    ASSERT_GE(hz.size(), 5u);
    EXPECT_EQ(Number(values, "segment_gates" + k) + Number(values, "segment_outliers" + k), hz.size());
    std::vector<double> by_distance = hz;
    std::nth_element(by_distance.begin(), by_distance.begin() + by_distance.size() / 2, by_distance.end());
    const double median = by_distance[by_distance.size() / 2];
    std::sort(hz.begin(), hz.end(), [&](double a, double b) { return std::fabs(a - median) < std::fabs(b - median); });
    hz.resize(hz.size() - static_cast<size_t>(Number(values, "segment_outliers" + k)));
    const MeanAndError m = MeanOf(hz);
    EXPECT_NEAR(Number(values, "segment_mean_hz" + k), m.mean, 2e-6);
    EXPECT_NEAR(Number(values, "segment_sem_hz" + k), m.sem, 2e-6);
    EXPECT_NEAR(m.mean, carriers[n - 1].hz, 1e-4 * carriers[n - 1].hz);
  }
  EXPECT_NE(err.find("segment 1, "), std::string::npos) << err;
  EXPECT_NE(err.find("segment 2, "), std::string::npos) << err;
  EXPECT_NE(err.find("3 segments (mean ± standard error"), std::string::npos) << err;
  EXPECT_NE(err.find("full gates marked ok or keyed"), std::string::npos) << err;
}

// The radio frequency: dial + audio on the upper sideband, dial - audio on
// the lower, per gate, per segment and in the summary; --nominal is then
// the nominal radio frequency.
TEST(FrequencyTest, TheDialAndTheSidebandGiveTheRadioFrequency) {
  struct Case {
    const char* sideband;
    double rf_hz;
  } cases[] = {{"usb", 7031000}, {"lsb", 7029000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sideband);
    fixture::WorkDir dir;
    std::string out, err;
    ASSERT_EQ(fixture::RunExecutable(std::string("--input tone:1000 --clock virtual --display none --run-for 4.5s "
                                                 "--dial 7030000 --sideband ") +
                                         c.sideband + " --nominal 7030000 --log log.csv --summary summary.csv",
                                     &out, &err),
              0)
        << err;
    int full = 0;
    for (const auto& row : fixture::ReadLogFile("log.csv")) {
      double rf = 0, dev = 0;
      if (row.gate != "full") continue;
      ++full;
      ASSERT_TRUE(row.Number("rf_hz", &rf) && row.Number("dev_hz", &dev));
      EXPECT_NEAR(rf, c.rf_hz, 1e-6);
      EXPECT_NEAR(dev, c.rf_hz - 7030000, 1e-6) << "the deviation is of the radio frequency";
    }
    EXPECT_GE(full, 4);
    const auto values = SummaryValues(dir.Read("summary.csv"));
    EXPECT_NEAR(Number(values, "rf_mean_hz"), c.rf_hz, 1e-6);
    EXPECT_NEAR(Number(values, "segment_rf_mean_hz#1"), c.rf_hz, 1e-6);
    EXPECT_NEAR(Number(values, "segment_dev_hz#1"), c.rf_hz - 7030000, 1e-6);
    EXPECT_NE(err.find(std::string(", RF (") + (c.sideband[0] == 'u' ? "USB" : "LSB") + ") " +
                       std::to_string(static_cast<int>(c.rf_hz)) + ".000000 Hz"),
              std::string::npos)
        << err;
  }
  // The sideband is never guessed.
  struct Refused {
    const char* args;
    const char* said;
  } refused[] = {
      {"--dial 7030000", "--dial needs --sideband usb or lsb"},
      {"--sideband usb", "--sideband goes with --dial"},
      {"--dial -5 --sideband usb", "--dial takes a frequency above 0"},
      {"--dial 7030000 --sideband am", "--sideband"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.args);
    fixture::WorkDir dir;
    std::string out, err;
    EXPECT_EQ(fixture::RunExecutable(std::string("--input tone:1000 --clock virtual --display none --run-for 1s ") +
                                         r.args,
                                     &out, &err),
              2);
    EXPECT_NE(err.find(r.said), std::string::npos) << err;
  }
}

// Every reading carries the segment under way (what the line display and
// the window's strip show): its running mean and standard error over the
// counted gates so far; none while the signal is gone.
TEST(FrequencyTest, EveryReadingCarriesTheSegmentUnderWay) {
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("tone.wav",
                                 signals::Signal{.seconds = 8, .hz = 1234.5, .silent_for_s = 1.2, .white_snr_db = 20}));
  fixture::RunSpec run;
  run.input = "wav:tone.wav";
  run.run_for = "";
  std::vector<ReadingSnapshot> seen;
  for (const char* at : {"1.5s", "4.5s", "6.5s"}) run.probes.push_back({at, [&] { seen.push_back(LatestReading()); }});
  const fixture::RunResult result = fixture::RunProgram(run);
  ASSERT_EQ(result.status, 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].segment, 0) << "in the silence before the tone";
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(seen[i].seconds);
    std::vector<double> hz;
    for (const auto& row : result.rows)
      if (row.seconds <= seen[i].seconds + 1e-6 && row.gate == "full" && row.quality == "ok") hz.push_back(row.hires_hz);
    const MeanAndError m = MeanOf(hz);
    EXPECT_EQ(seen[i].segment, 1);
    EXPECT_EQ(seen[i].segment_gates, static_cast<int64_t>(hz.size()));
    EXPECT_NEAR(seen[i].segment_mean_hz, m.mean, 2e-6);
    EXPECT_NEAR(seen[i].segment_sem_hz, m.sem, 2e-6);
  }
}

struct Record {
  double tau0_s = 0, nominal_hz = 0;
  std::vector<double> values;
};

Record ReadRecord(const std::string& text) {
  Record record;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, std::regex("# tau0 ([0-9.]+) s"))) record.tau0_s = std::stod(m[1]);
    if (std::regex_search(line, m, std::regex("^# nominal ([0-9.]+) Hz"))) record.nominal_hz = std::stod(m[1]);
    if (!line.empty() && line[0] != '#') record.values.push_back(std::stod(line));
  }
  return record;
}

// The record read back: every counted gate's fractional frequency against
// the run's mean, in its slot of tau0; the gates the scope chart took and
// the one its key cut short are gaps (0).
TEST(FrequencyTest, TheRecordReadBackGivesTheGatesFractionalFrequencies) {
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("tone.wav", signals::Signal{.seconds = 12, .hz = 1234.5, .white_snr_db = 20}));
  std::string out, err;
  ASSERT_EQ(fixture::RunExecutable("--input wav:tone.wav --clock virtual --display none --run-for 11.5s "
                                   "--keys 4.5s=s,7s=esc --log log.csv --frequency-record record.txt",
                                   &out, &err),
            0)
      << err;
  const Record record = ReadRecord(dir.Read("record.txt"));
  std::vector<std::pair<double, double>> counted;   // seconds, hz
  double sum = 0;
  for (const auto& row : fixture::ReadLogFile("log.csv"))
    if (row.view == "main" && row.gate == "full" && row.has_hires && row.quality == "ok") {
      counted.emplace_back(row.seconds, row.hires_hz);
      sum += row.hires_hz;
    }
  ASSERT_GE(counted.size(), 6u);
  EXPECT_NEAR(record.nominal_hz, sum / counted.size(), 1e-6);
  EXPECT_NEAR(record.tau0_s, 1.000625, 1e-4);
  std::vector<double> expected;
  for (const auto& [seconds, hz] : counted) {
    const size_t slot = static_cast<size_t>(std::llround((seconds - counted[0].first) / record.tau0_s));
    expected.resize(slot, 0.0);
    expected.push_back(hz / record.nominal_hz - 1);
  }
  ASSERT_EQ(record.values.size(), expected.size()) << dir.Read("record.txt");
  int gaps = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    gaps += expected[i] == 0;
    // The log's readings are written to 1e-6 Hz.
    EXPECT_NEAR(record.values[i], expected[i], 1e-9);
  }
  EXPECT_GE(gaps, 2) << "the scope chart's time";
}

}  // namespace
