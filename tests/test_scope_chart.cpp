// The scope chart: its screen, the trace of a tone at the chart's scale, the
// sweep of 486 columns, the readout, and the way back to the counter screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "records/loop_state.h"
#include "control/main_program.h"
#include "records/settings.h"
#include "display/block_font.h"
#include "host/inputs/sources.h"
#include "measure/hamcomm.h"
#include "records/tick_timer.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"
#include "tests/support/screen_cells.h"
#include "views/scope_chart.h"

namespace {

constexpr int kYellow = 14;
constexpr int kWhite = 15;

int Pixel(int x, int y) { return pc::VideoGetPixel(x, y); }

using fixture::CellChar;
using fixture::CellColour;
using fixture::CellText;

std::vector<int> YellowRows(int x) {
  std::vector<int> rows;
  for (int y = 0; y < 200; ++y)
    if (Pixel(x, y) == kYellow) rows.push_back(y);
  return rows;
}
bool AnyYellowBetween(int x1, int x2) {
  for (int x = x1; x <= x2; ++x)
    if (!YellowRows(x).empty()) return true;
  return false;
}

TEST(ScopeScale, CountToPixelAndReadout) {
  constexpr int kAboveTheScreen = -10000;
  fixture::FreshMachine();
  SetStartValues();
  struct Case {
    const char* name;
    int64_t count;
    int y;
    const char* readout;
  } cases[] = {
      {"no signal", 0, 190, " 0 Hz     "},
      {"one edge", 1, 190, " 0 Hz"},
      {"two edges", 2, 190, " 100 Hz"},
      {"lowest step", 5, 188, " 200 Hz"},
      {"about 1 kHz", 21, 174, " 1000 Hz"},
      {"about 11 kHz", 219, 16, " 10900 Hz"},
      {"top of the screen", 239, 0, " 11900 Hz"},
      {"above the screen", 240, -2, " 12000 Hz"},
      {"largest fast count", 16777216, kAboveTheScreen, " 8.388608E+08 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.y == kAboveTheScreen)
      EXPECT_LT(ScopeTraceY(c.count), 0);
    else
      EXPECT_EQ(ScopeTraceY(c.count), c.y);
    MakeScopeReadout(c.count);
    EXPECT_EQ(DisplayText, c.readout);
  }
}

// The chart run directly on a 1000 Hz tone; the readouts it reports drive
// the test: a check after chosen readouts, and a key that ends the chart.
struct Readouts {
  std::vector<std::string> texts;
  std::vector<double> counts;
  size_t stop_after = 1;
  std::function<void(size_t)> check;
};
Readouts* readouts = nullptr;

void OnReading(const ReadingReport& report) {
  readouts->texts.push_back(*report.text);
  readouts->counts.push_back(report.count);
  if (readouts->check) readouts->check(readouts->texts.size());
  if (readouts->texts.size() == readouts->stop_after) pc::KeyboardPush('x', 0x2D);
}

class ScopeChartTest : public ::testing::Test {
 protected:
  void SetUp() override { StartMachine(); }
  void TearDown() override {
    ReadingObserver = nullptr;
    readouts = nullptr;
  }

  void StartMachine() {
    fixture::FreshMachine();
    SetStartValues();
    std::string error;
    input = MakeSource(ParseInput("tone:1000"), {}, &error);
    ASSERT_NE(input, nullptr) << error;
    pc::SetHamCommSource(input->Lines());
    ASSERT_TRUE(pc::PlugHamComm(Settings.PortBase));
    SwitchInterfaceOn();
    InstallTickTimer(kTickDivisor);
    // Every cell set: each letter of SCOPE is a full 15 x 13 block.
    for (const char letter : std::string("SCOPE")) BlockFont[letter - 32] = std::string(56, '\xDB');
  }

  std::unique_ptr<Input> input;

  void Run(CounterKind kind) {
    result.texts.clear();
    result.counts.clear();
    readouts = &result;
    ReadingObserver = OnReading;
    RunScopeChart(kind);
    ReadingObserver = nullptr;
  }

  Readouts result;
};

TEST_F(ScopeChartTest, ScreenHasItsAxesLabelsFramesAndLetters) {
  Settings.Scans = 5000;
  DisplayText = "before";
  Run(CounterKind::Integer);

  EXPECT_EQ(pc::Video.mode, 8);
  // The frame lines run through row 25 and cover the left edge of the "0".
  EXPECT_EQ(CellText(25, 2, 69, kWhite), "     1     2     3     4     5     6     7     8     9    10 Time/Sec");
  EXPECT_EQ(CellColour(25, 1, kWhite), 2);
  EXPECT_EQ(CellColour(25, 63, kWhite), 2);
  EXPECT_EQ(CellText(2, 64, 9), "11Kc Freq");
  EXPECT_EQ(CellColour(2, 64), 7);
  EXPECT_EQ(CellColour(2, 69), 2);
  const char* labels[] = {"10Kc", "9Kc ", "8Kc ", "7Kc ", "6Kc ", "5Kc ",
                          "4Kc ", "3Kc ", "2Kc ", "1Kc ", "0Kc "};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(CellText(4 + 2 * i, 64, 4), labels[i]) << "row " << 4 + 2 * i;
  EXPECT_EQ(CellText(23, 69, 9), "Frequency");
  EXPECT_EQ(CellColour(23, 69), kYellow);
  EXPECT_EQ(CellColour(24, 69), kWhite);

  struct Spot {
    const char* name;
    int x, y, colour;
  } spots[] = {
      {"screen frame right", 638, 100, kWhite}, {"beyond the frame", 639, 100, 0},
      {"screen frame bottom", 300, 199, kWhite}, {"plot frame right", 492, 100, kWhite},
      {"base line", 250, 191, kWhite},         {"below the base line", 250, 192, 0},
      {"top tick", 490, 1, kWhite},             {"tick 11", 491, 11, kWhite},
      {"bottom tick", 491, 191, kWhite},        {"between ticks", 491, 16, 0},
      {"no tick past 191", 491, 198, 0},        {"S top left", 576, 30, 9},
      {"S bottom right", 590, 42, 9},           {"E top left", 576, 130, 9},
      {"E bottom right", 590, 142, 9},          {"between letters", 576, 43, 0},
      {"no sixth letter", 576, 155, 0},
  };
  for (const auto& s : spots) EXPECT_EQ(Pixel(s.x, s.y), s.colour) << s.name;

  EXPECT_EQ(Settings.Scans, 5000);
  EXPECT_TRUE(CurrentKey.empty());
  EXPECT_TRUE(pc::KeyboardEmpty());
  EXPECT_EQ(DigitX, 530);
  EXPECT_EQ(DigitY, 155);
  EXPECT_EQ(DigitColour, 9);
  EXPECT_EQ(DisplayText, result.texts.back());
}

TEST_F(ScopeChartTest, ToneTracesAt174Or176AndTheSweepWrapsAfter486Cycles) {
  result.stop_after = 487;
  result.check = [](size_t n) {
    SCOPED_TRACE("readout " + std::to_string(n));
    EXPECT_EQ(Settings.Scans, 200);
    if (n == 1) {
      // The first segment starts at 180 - c of the start gate, about 20 edges.
      auto rows = YellowRows(1);
      ASSERT_FALSE(rows.empty());
      EXPECT_GE(rows.front(), 158);
      EXPECT_LE(rows.front(), 162);
    }
    if (n <= 485) {
      // The newest point ends a segment from the point before it.
      const int x = static_cast<int>(n) + 2;
      auto rows = YellowRows(x);
      const bool at_point = std::count(rows.begin(), rows.end(), 174) + std::count(rows.begin(), rows.end(), 176);
      EXPECT_TRUE(at_point) << x;
      if (n >= 2) {
        for (int y : rows) EXPECT_TRUE(y >= 174 && y <= 176) << x << "," << y;
      }
      EXPECT_FALSE(AnyYellowBetween(x + 1, 489));
    }
    if (n == 486) {
      EXPECT_FALSE(AnyYellowBetween(3, 489));
      for (int x : {1, 2}) {
        auto rows = YellowRows(x);
        ASSERT_EQ(rows.size(), 1u) << x;
        EXPECT_TRUE(rows[0] == 174 || rows[0] == 176) << rows[0];
      }
      EXPECT_EQ(Pixel(250, 191), kWhite);
      EXPECT_EQ(Pixel(491, 101), kWhite);
      EXPECT_EQ(Pixel(492, 50), kWhite);
    }
    if (n == 487) {
      EXPECT_FALSE(YellowRows(3).empty());
    }
  };
  Run(CounterKind::Integer);

  ASSERT_EQ(result.texts.size(), 488u);
  for (size_t i = 0; i + 1 < result.texts.size(); ++i)
    EXPECT_TRUE(result.texts[i] == " 1000 Hz" || result.texts[i] == " 900 Hz") << i << result.texts[i];
  EXPECT_LE(result.counts.back(), 1);
}

TEST_F(ScopeChartTest, BothCountingVariantsDrawTheSamePicture) {
  result.stop_after = 40;
  Run(CounterKind::Integer);
  std::vector<uint8_t> integer_pixels(pc::Video.pixels, pc::Video.pixels + sizeof pc::Video.pixels);
  auto integer_texts = result.texts;

  StartMachine();
  Run(CounterKind::Single);
  std::vector<uint8_t> single_pixels(pc::Video.pixels, pc::Video.pixels + sizeof pc::Video.pixels);
  EXPECT_EQ(result.texts, integer_texts);
  EXPECT_TRUE(single_pixels == integer_pixels);
  EXPECT_TRUE(pc::KeyboardEmpty());
}

TEST_F(ScopeChartTest, KeyWaitingAtEntryOnlyEndsTheStartGate) {
  pc::KeyboardPush('q', 0x10);
  result.stop_after = 3;
  Run(CounterKind::Integer);
  ASSERT_EQ(result.texts.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_GE(result.counts[i], 19) << i;
}

TEST_F(ScopeChartTest, GreyScreenModeRemapsThePalette) {
  Settings.ScreenMode = 3;
  Run(CounterKind::Integer);
  for (int attribute = 1; attribute <= 15; ++attribute) {
    const int expected = attribute == 4 ? 0 : attribute <= 8 ? 7 : 15;
    EXPECT_EQ(pc::Video.palette[attribute], expected) << attribute;
  }
}

// Whole runs: the readouts in the log, and the counter screen after any key,
// ESC included.
TEST(ScopeChartRun, ReadoutsAreLoggedAndAnyKeyReturnsToTheCounter) {
  fixture::WorkDir dir;
  for (const char* key : {"x", "esc"}) {
    SCOPED_TRACE(key);
    int mode_in_chart = -1, mode_after = -1, scans_in_chart = -1, scans_after = -1, digit_y_after = -1;
    fixture::RunSpec run_spec;
    run_spec.keys = std::string("0.5s=s,3s=") + key;
    run_spec.run_for = "5s";
    run_spec.probes = {{"2s",
                    [&] {
                      mode_in_chart = pc::Video.mode;
                      scans_in_chart = Settings.Scans;
                    }},
                   {"4s", [&] {
                      mode_after = pc::Video.mode;
                      scans_after = Settings.Scans;
                      digit_y_after = DigitY;
                    }}};
    auto result = fixture::RunProgram(run_spec);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mode_in_chart, 8);
    EXPECT_EQ(scans_in_chart, 200);
    EXPECT_NE(mode_after, 8);
    EXPECT_EQ(scans_after, fixture::kShippedFirstGate);
    EXPECT_EQ(digit_y_after, 100);

    std::vector<fixture::LogRow> scope;
    bool counting_after_chart = false;
    for (const auto& row : result.rows) {
      if (row.view == "scope") scope.push_back(row);
      if (row.view == "main" && row.seconds > 3.5) counting_after_chart = true;
    }
    EXPECT_TRUE(counting_after_chart);
    ASSERT_GE(scope.size(), 50u);
    for (size_t i = 0; i + 1 < scope.size(); ++i) {
      EXPECT_TRUE(scope[i].reading == " 1000 Hz" || scope[i].reading == " 900 Hz") << scope[i].reading;
      EXPECT_GT(scope[i].seconds, 1.0);
      EXPECT_LT(scope[i].seconds, 3.1);
    }
  }
}

}  // namespace
