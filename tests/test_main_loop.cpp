// Whole-program runs under the virtual clock: start-up, the counting loops,
// their keys, the restart points and the mode choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "records/settings.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

using fixture::LogRow;
using fixture::RunSpec;

std::vector<LogRow> MainRows(const fixture::RunResult& result) {
  std::vector<LogRow> rows;
  for (const auto& row : result.rows)
    if (row.view == "main") rows.push_back(row);
  return rows;
}

// A full one-second gate of a steady tone counts the falling edges in more
// than the shipped gate's ticks and at most one more (an interval of L periods holds
// floor(L) or floor(L) + 1 of them), plus at most one edge carried over by
// the delta bit from the pause before the gate.
void ExpectFullGateCounts(std::vector<LogRow> rows, double hz) {
  const double tick_s = 119 / 1193181.8;
  const int gate = fixture::kShippedFirstGate;
  double low = std::floor(hz * gate * tick_s);
  double high = std::floor(hz * (gate + 1) * tick_s) + 2;
  ASSERT_GE(rows.size(), 3u);
  // The last cycle read the ESC that ended the run: a one-poll gate.
  EXPECT_LE(rows.back().count, 1);
  rows.pop_back();
  for (const auto& row : rows) {
    EXPECT_GE(row.count, low) << "at " << row.seconds;
    EXPECT_LE(row.count, high) << "at " << row.seconds;
  }
}

class MainLoopTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;
};

TEST_F(MainLoopTest, SteadyTonesCountByTheGateRuleInBothLoops) {
  struct Case {
    const char* input;
    const char* tail;
    double hz;
  } cases[] = {{"tone:1000", "", 1000}, {"tone:5000", "", 5000}, {"tone:1000", "FAST", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.tail);
    auto result = fixture::RunProgram(RunSpec{.input = c.input, .run_for = "5s", .tail = c.tail});
    EXPECT_EQ(result.status, 0);
    auto rows = MainRows(result);
    EXPECT_GE(rows.size(), 4u);
    ExpectFullGateCounts(rows, c.hz);
  }
}

TEST_F(MainLoopTest, KeyShortensTheNextGateToOnePoll) {
  auto result = fixture::RunProgram(RunSpec{.keys = "2.5s=x", .run_for = "5s"});
  auto rows = MainRows(result);
  // The gate running at 2.5 s ends as usual; the next one lasts one poll.
  auto running = std::find_if(rows.begin(), rows.end(), [](const LogRow& r) { return r.seconds > 2.5; });
  ASSERT_GE(std::distance(running, rows.end()), 3);
  EXPECT_GE(running->count, 997);
  EXPECT_LE(std::next(running)->count, 1);
  EXPECT_LT(std::next(running)->seconds - running->seconds, 0.01);
  EXPECT_GE(std::next(running, 2)->count, 997);
}

TEST_F(MainLoopTest, EscEndsTheProgramOneCycleLater) {
  auto result = fixture::RunProgram(RunSpec{.keys = "2.5s=esc", .run_for = ""});
  EXPECT_EQ(result.status, 0);
  auto rows = MainRows(result);
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(rows.back().count, 1);
  EXPECT_GT(rows.back().seconds, 2.5);
  EXPECT_LT(result.end_seconds, 3.6);
}

TEST_F(MainLoopTest, HoldStopsMeasuringUntilTheNextKeyEvenEsc) {
  auto result = fixture::RunProgram(RunSpec{.keys = "1.5s=h,4s=esc", .run_for = "6s"});
  EXPECT_EQ(result.status, 0);
  auto rows = MainRows(result);
  for (const auto& row : rows) EXPECT_FALSE(row.seconds > 2.1 && row.seconds < 4.0) << row.seconds;
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const LogRow& r) { return r.seconds > 5; }));
}

int help_calls = 0;
uint8_t mcr_during_help = 0xFF;
int RecordHelp(const std::string& command) {
  ++help_calls;
  mcr_during_help = pc::Uart.mcr;
  EXPECT_EQ(command, "manual");
  return 0;
}

TEST_F(MainLoopTest, HelpSwitchesTheInterfaceOffAndRestartsAtA) {
  help_calls = 0;
  pc::DosSetShell(RecordHelp);
  uint8_t mcr_after = 0;
  int mode_after = -1;
  auto result = fixture::RunProgram(RunSpec{.keys = "1.5s=?,3s=f1",
                                            .run_for = "4.5s",
                                            .probes = {{"4s", [&] {
                                                          mcr_after = pc::Uart.mcr;
                                                          mode_after = pc::Video.mode;
                                                        }}}});
  pc::DosSetShell(nullptr);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(help_calls, 2);
  EXPECT_EQ(mcr_during_help, 0);
  EXPECT_EQ(mcr_after, pc::kMcrDtr);
  EXPECT_EQ(mode_after, 7);
}

TEST_F(MainLoopTest, HelpKeysAreNoCommandsInFastCounting) {
  help_calls = 0;
  pc::DosSetShell(RecordHelp);
  auto result = fixture::RunProgram(RunSpec{.keys = "1.5s=?,2.5s=f1", .run_for = "4s", .tail = "fast"});
  pc::DosSetShell(nullptr);
  EXPECT_EQ(help_calls, 0);
  EXPECT_EQ(result.status, 0);
}

TEST_F(MainLoopTest, ModeChoice) {
  struct Case {
    const char* tail;
    bool counts;
    bool fast;
  } cases[] = {{"", true, false}, {"FAST", true, true}, {"TEST", false, false}, {"FAST TEST", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    bool fast = false;
    auto result = fixture::RunProgram(
        RunSpec{.run_for = "3s", .tail = c.tail, .probes = {{"1s", [&] { fast = Settings.FastCounting; }}}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(!MainRows(result).empty(), c.counts);
    EXPECT_EQ(fast, c.fast);
  }
}

}  // namespace
