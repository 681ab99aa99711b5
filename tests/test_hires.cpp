// The reciprocal reading of each gate, averaging and the calibration helper.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "host/run/calibration.h"
#include "host/readings/readings.h"
#include "host/inputs/sources.h"
#include "pc/uart.h"
#include "tests/support/fixture.h"

namespace {

using fixture::RunSpec;

constexpr double kTickS = 119 / 1193181.8;

class HiresTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;
};

// The generated sources tell when each edge fell, so the reading is exact to
// the nanosecond at every step and whatever the poll spacing; the gated count
// keeps the gate rule.
TEST_F(HiresTest, ReciprocalReadingIsExactAtEveryStepAndPollSpacing) {
  for (int64_t port_cost_ns : {250, 1000, 5000}) {
    SCOPED_TRACE(port_cost_ns);
    // Three spaces: the 2, 5 and 10 Hz steps; a fourth: the 50 Hz step.
    auto result = fixture::RunProgram(
        RunSpec{.input = "tone:1000.25", .keys = "3.5s=space,5s=space,6s=space,7s=space", .run_for = "8s",
                .port_cost_ns = port_cost_ns});
    int full_gates = 0, short_gates = 0;
    for (const auto& row : result.rows) {
      if (row.view != "main" || row.count < 3) continue;
      ASSERT_TRUE(row.has_hires) << row.seconds;
      // The timed edges span count - 2 periods at least; each end is rounded to 1 ns.
      double timed_s = (row.count - 2) / 1000.25;
      EXPECT_NEAR(row.hires_hz, 1000.25, 1000.25 * 2e-9 / timed_s) << row.seconds;
      if (row.count < 100) ++short_gates;
      if (row.count > 900) {
        // The shipped gate plus at most one tick, plus a carried edge.
        const int gate = fixture::kShippedFirstGate;
        EXPECT_GE(row.count, std::floor(1000.25 * gate * kTickS)) << row.seconds;
        EXPECT_LE(row.count, std::floor(1000.25 * (gate + 1) * kTickS) + 2) << row.seconds;
        ++full_gates;
      }
    }
    EXPECT_GE(full_gates, 2);
    EXPECT_GE(short_gates, 5);
  }
}

// Every source that knows when DSR fell names the very nanosecond at which
// its levels go off, the last such in the interval, and -1 when there is none.
TEST_F(HiresTest, SourcesNameTheLastInstantDsrFell) {
  {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open("tone.wav", SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(4800);
    for (size_t n = 0; n < samples.size(); ++n) samples[n] = 0.5f * std::sin(2 * M_PI * 9000.5 * n / 48000);
    sf_write_float(file, samples.data(), samples.size());
    sf_close(file);
  }
  struct Case {
    const char* input;
    int64_t step_ns;
  } cases[] = {{"tone:199999.7", 2300}, {"sweep:150000:250000:0.02", 2900}, {"demo", 3100}, {"wav:tone.wav", 17000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string error;
    std::unique_ptr<Input> input = MakeSource(ParseInput(c.input), {}, &error);
    ASSERT_NE(input, nullptr) << error;
    const pc::LineSource* source = input->Lines();
    ASSERT_NE(source->fall_time, nullptr);
    auto on = [&](int64_t t) { return (source->lines_at(t) & pc::kMsrDsr) != 0; };
    int falls = 0;
    // Intervals of uneven length, forward in time as a poll loop asks.
    for (int64_t from = 1000, i = 0; i < 3000; ++i) {
      int64_t to = from + c.step_ns / 2 + (i * 7919) % c.step_ns;
      int64_t last_fall = -1;
      for (int64_t t = from + 1; t <= to; ++t)
        if (on(t - 1) && !on(t)) last_fall = t;
      ASSERT_EQ(source->fall_time(from, to), last_fall) << from << " to " << to;
      falls += last_fall >= 0;
      from = to;
    }
    EXPECT_GE(falls, 8);
  }
}

TEST_F(HiresTest, ToneTooSlowForTwoEdgesLeavesTheColumnEmpty) {
  auto result = fixture::RunProgram(RunSpec{.input = "tone:0.6", .run_for = "4s"});
  ASSERT_FALSE(result.rows.empty());
  for (const auto& row : result.rows) EXPECT_FALSE(row.has_hires) << row.seconds;
}

// A key ends its cycle's gate after one poll: the row stays in the log,
// marked, and neither the reciprocal reading nor the averages take it.
TEST_F(HiresTest, GatesCutShortByAKeyAreMarkedAndLeftOutOfTheAverages) {
  auto result =
      fixture::RunProgram(RunSpec{.input = "tone:1000.25", .keys = "2.5s=x,4s=space", .run_for = "6s", .average_n = 3});
  ASSERT_GE(result.rows.size(), 5u);
  int key_gates = 0;
  int64_t main_hires = 0;
  for (const auto& row : result.rows) {
    ASSERT_TRUE(row.gate == "full" || row.gate == "key") << row.gate;
    if (row.gate == "key") {
      ++key_gates;
      EXPECT_LE(row.count, 1) << row.seconds;
      EXPECT_FALSE(row.has_hires) << row.seconds;
    } else {
      EXPECT_GT(row.count, 400) << row.seconds;
      EXPECT_TRUE(row.has_hires) << row.seconds;
      main_hires += row.view == "main";
    }
  }
  // x, the space and the ESC that ended the run.
  EXPECT_EQ(key_gates, 3);
  EXPECT_EQ(result.rows.back().gate, "key");
  EXPECT_EQ(HiresSinceStart().readings, main_hires);
}

TEST(Calibration, GatesForAnExactClockAndForAClockRunningSlow) {
  auto exact = ComputeCalibration(1000, 1000);
  const int16_t expected[5] = {10026, 5013, 2005, 1002, 200};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(exact.gates[i], expected[i]) << i;
  EXPECT_NEAR(exact.error_ppm, 0, 1e-9);
  auto slow = ComputeCalibration(1000, 1000.1);
  EXPECT_NEAR(slow.error_ppm, 100, 1e-6);
  EXPECT_EQ(slow.gates[0], 10025);
}

// The clock's error line: a direction only for an error that shows in two
// decimals (an exact recording measured -0.00 ppm "runs fast" before).
TEST(Calibration, ErrorLineSaysWhichWayTheClockIsOff) {
  struct Case {
    double measured_hz;
    const char* line;
  };
  for (const Case& c : {Case{1000.0001, "PC clock error: +0.10 ppm (the PC's clock runs slow)."},
                        Case{999.9999, "PC clock error: -0.10 ppm (the PC's clock runs fast)."},
                        Case{999.999999, "PC clock error: +0.00 ppm (the PC's clock is right)."},
                        Case{1000.000001, "PC clock error: +0.00 ppm (the PC's clock is right)."}}) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    PrintCalibration(ComputeCalibration(1000, c.measured_hz), 1000, 10, out);
    std::fclose(out);
    EXPECT_NE(std::string(text).find(c.line), std::string::npos) << text;
    std::free(text);
  }
}

// config.cfg with the five gate lines replaced.
std::string WithGates(std::string config, const int16_t gates[5]) {
  std::vector<std::string> lines;
  std::stringstream in(config);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const int gate_lines[5] = {14, 17, 20, 23, 26};
  for (int i = 0; i < 5; ++i) lines[gate_lines[i] - 1] = std::to_string(gates[i]) + "\r";
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

TEST_F(HiresTest, CalibratedGatesMakeEveryStepReadTheReference) {
  std::string out, err;
  ASSERT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --calibrate 1000 --calibrate-for 5s", &out, &err),
            0)
      << err;
  int16_t gates[5] = {};
  const int gate_lines[5] = {14, 17, 20, 23, 26};
  for (int i = 0; i < 5; ++i) {
    auto at = out.find("line " + std::to_string(gate_lines[i]) + ": ");
    ASSERT_NE(at, std::string::npos) << out;
    gates[i] = static_cast<int16_t>(std::stoi(out.substr(at + 9)));
  }
  EXPECT_NE(out.find("line 35: 1 "), std::string::npos) << out;
  dir.Write("config.cfg", WithGates(dir.Read("config.cfg"), gates));

  // The run starts with the configured first gate; then every step in turn.
  // Each space is read at the start of the cycle after it.
  auto result = fixture::RunProgram(
      RunSpec{.keys = "3.9s=space,6.4s=space,7.9s=space,8.9s=space", .run_for = "10s"});
  const int step_hz[5] = {1, 2, 5, 10, 50};
  const double window_from[5] = {0.6, 5.2, 7.2, 8.3, 9.2}, window_to[5] = {3.8, 6.3, 7.8, 8.8, 9.9};
  for (int step = 0; step < 5; ++step) {
    int checked = 0;
    for (const auto& row : result.rows) {
      if (row.view != "main" || row.count <= 1 || row.seconds < window_from[step] || row.seconds > window_to[step])
        continue;
      EXPECT_NEAR(std::stod(row.reading), 1000, step_hz[step]) << "step " << step_hz[step] << " Hz at " << row.seconds;
      ++checked;
    }
    EXPECT_GT(checked, 0) << step_hz[step];
  }
}

TEST_F(HiresTest, AverageOfTheLastReadingsInTheLog) {
  auto result = fixture::RunProgram(RunSpec{.input = "tone:1000.25", .run_for = "6s", .average_n = 3});
  std::vector<double> seen;
  for (const auto& row : result.rows) {
    if (row.has_hires) seen.push_back(row.hires_hz);
    if (seen.empty()) continue;
    ASSERT_TRUE(row.has_mean) << row.seconds;
    size_t n = std::min<size_t>(seen.size(), 3);
    double mean = 0;
    for (size_t i = seen.size() - n; i < seen.size(); ++i) mean += seen[i] / n;
    EXPECT_NEAR(row.mean_hz, mean, 1e-5) << row.seconds;
    EXPECT_LT(row.sd_hz, 0.01) << row.seconds;
  }
  EXPECT_GE(seen.size(), 4u);
}

}  // namespace
