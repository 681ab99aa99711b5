// The reciprocal reading of each gate, averaging and the calibration helper.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "host/calibration.h"
#include "host/readings.h"
#include "tests/support/fixture.h"

namespace {

using fixture::RunSpec;

constexpr double kTickS = 119 / 1193181.8;
// One poll: a status read at the port cost, and the tick read's two calls.
constexpr double kPollS = (250 + 2 * 50) * 1e-9;

class HiresTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;
};

TEST_F(HiresTest, ReciprocalReadingIsExactToThePollSpacingAtEveryStep) {
  // Three spaces: the 2, 5 and 10 Hz steps; a fourth: the 50 Hz step.
  auto result = fixture::RunProgram(
      RunSpec{.input = "tone:1000.25", .keys = "3.5s=space,5s=space,6s=space,7s=space", .run_for = "8s",
              .port_cost_ns = 250});
  int full_gates = 0;
  for (const auto& row : result.rows) {
    if (row.view != "main" || row.count < 2) continue;
    ASSERT_TRUE(row.has_hires) << row.seconds;
    // The timed edges span count - 2 periods at least; each end is late by
    // less than a poll (a tick's handler can stretch one poll to two).
    double timed_s = (row.count - 2) / 1000.25;
    EXPECT_NEAR(row.hires_hz, 1000.25, 1000.25 * 2 * kPollS / timed_s) << row.seconds;
    if (row.count > 900) {
      EXPECT_NEAR(row.hires_hz, 1000.25, 1000.25 * 1e-6) << row.seconds;
      // The gated reading keeps the gate rule: 10 000 to 10 001 ticks, plus a carried edge.
      EXPECT_GE(row.count, std::floor(1000.25 * 10000 * kTickS)) << row.seconds;
      EXPECT_LE(row.count, std::floor(1000.25 * 10001 * kTickS) + 2) << row.seconds;
      ++full_gates;
    }
  }
  EXPECT_GE(full_gates, 2);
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

  // Five spaces bring the configured first gate into use; then every step in
  // turn. Each space is read at the start of the cycle after it.
  auto result = fixture::RunProgram(RunSpec{
      .keys = "0.5s=space,1.7s=space,2.5s=space,3s=space,3.5s=space,7.9s=space,10.4s=space,11.9s=space,"
              "12.9s=space",
      .run_for = "14s"});
  const int step_hz[5] = {1, 2, 5, 10, 50};
  const double window_from[5] = {4.6, 9.2, 11.2, 12.3, 13.2}, window_to[5] = {7.8, 10.3, 11.8, 12.8, 13.9};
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
