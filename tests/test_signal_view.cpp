// The signal view: levels from the status byte, the trace step, the Sync
// keys and their limits, and the counter screen put back on leaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "records/loop_state.h"
#include "records/settings.h"
#include "display/block_font.h"
#include "display/screen.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"
#include "tests/support/screen_cells.h"
#include "views/signal_view.h"

namespace {

constexpr int kTraceColour = 15;

int Pixel(int x, int y) { return pc::VideoGetPixel(x, y); }

using fixture::CellChar;
using fixture::CellColour;
using fixture::CellText;

const std::string kPageUp("\0I", 2);
const std::string kPageDown("\0Q", 2);

TEST(TraceLevel, StatusBytesGiveLevels) {
  struct Case {
    uint8_t status;
    int level;
  } cases[] = {
      {0x00, 1},  {0x02, 1},  {0x20, 15}, {0x22, 15}, {0x10, 15}, {0x12, 15}, {0x30, 12},
      {0x32, 14}, {0x08, 8},  {0x0A, 10}, {0x80, 15}, {0xA0, 15}, {0x40, 15}, {0x60, 15},
      {0xFF, 1},  {0x04, 1},  {0x05, 5},  {0x0F, 15}, {0x23, 15}, {0x24, 1},  {0xFC, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TraceLevel(c.status), c.level) << "status " << int(c.status);
}

class SignalViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::FreshMachine();
    SetStartValues();
    SetMode(7);
    DigitY = 100;
  }
};

TEST_F(SignalViewTest, AdjustSyncKeepsItsLimitsAndShowsEachChange) {
  struct Case {
    const char* name;
    std::string key;
    int32_t before, after;
    const char* line;  // row 20 from column 15 after the key
  } cases[] = {
      {"plus from 0", "+", 0, 1, "Sync = 1      "},
      {"plus to the limit", "+", 9999, 10000, "Sync = 10000  "},
      {"plus at the limit", "+", 10000, 10000, ""},
      {"page up past the limit", kPageUp, 9999, 10009, "Sync = 10009  "},
      {"page up at the limit", kPageUp, 10000, 10000, ""},
      {"minus", "-", 5, 4, "Sync = 4      "},
      {"minus at 0", "-", 0, 0, ""},
      {"page down at 10", kPageDown, 10, 10, ""},
      {"page down at 11", kPageDown, 11, 1, "Sync = 1      "},
      {"page down at 15", kPageDown, 15, 5, "Sync = 5      "},
      {"other key", "x", 7, 7, ""},
      {"no key", "", 7, 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FillBox(0, 152, 319, 159, 0);
    Sync = c.before;
    CurrentKey = c.key;
    AdjustSync();
    EXPECT_EQ(Sync, c.after);
    EXPECT_TRUE(CurrentKey.empty());
    const std::string line = *c.line ? c.line : "              ";
    EXPECT_EQ(CellText(20, 15, 14), line);
  }
}

TEST_F(SignalViewTest, StepTraceErasesTheOldPointAndPlotsTheNewOne) {
  fixture::ScriptedPort port;
  port.statuses = {0x20, 0x00, 0x22};
  fixture::AttachScript(0x2F8, &port);
  Settings.HamcomAddress = 0x2FE;
  ResetTrace();
  FillBox(3, 92, 309, 120, 1);

  StepTrace(1);
  EXPECT_EQ(Pixel(10, 97), 1);
  EXPECT_EQ(Pixel(10, 112), kTraceColour);
  EXPECT_EQ(TraceSamples[0], 15);
  EXPECT_EQ(TraceIndex, 1);

  TraceIndex = 0;
  StepTrace(1);
  EXPECT_EQ(Pixel(10, 112), 1);
  EXPECT_EQ(Pixel(10, 98), kTraceColour);

  TraceIndex = 289;
  StepTrace(1);
  EXPECT_EQ(Pixel(299, 112), kTraceColour);
  EXPECT_EQ(TraceIndex, 0);
  EXPECT_EQ(port.reads, 3u);

  ResetTrace();
  EXPECT_EQ(TraceIndex, 0);
  EXPECT_TRUE(std::all_of(std::begin(TraceSamples), std::end(TraceSamples), [](int16_t s) { return s == 0; }));
}

struct ViewSnapshot {
  int32_t sync = -1;
  std::string title, sync_line, precision_line, row20;
  int minus_colour = -1, plus_colour = -1, value_colour = -1, help_colour = -1;
  bool trace_in_place = true, level_1 = false, level_15 = false, field_clean = true;
};

ViewSnapshot TakeSnapshot() {
  ViewSnapshot s;
  s.sync = Sync;
  s.title = CellText(18, 11, 24);
  s.sync_line = CellText(20, 12, 18);
  s.precision_line = CellText(18, 10, 21);
  s.row20 = CellText(20, 10, 19);
  s.minus_colour = CellColour(20, 12);
  s.plus_colour = CellColour(20, 28);
  s.value_colour = CellColour(20, 15);
  s.help_colour = CellColour(22, 2);
  for (int y = 92; y <= 120; ++y)
    for (int x = 3; x <= 309; ++x) {
      if (Pixel(x, y) != kTraceColour) continue;
      if (x < 10 || x > 299 || (y != 98 && y != 112)) s.trace_in_place = false;
      s.level_1 |= y == 98;
      s.level_15 |= y == 112;
    }
  // Left of the digits and on the level-1 line nothing but the field fill.
  for (int y = 92; y <= 120; ++y)
    for (int x = 3; x <= 309; ++x)
      if ((x < 80 || y == 98) && Pixel(x, y) != Settings.Backcolor) s.field_clean = false;
  return s;
}

// A 5 kHz tone: a 290-sample sweep spans more than one period, so both
// levels show. The second visit starts at Sync 0 again; the key that ends a
// visit, S or ESC, has no further effect.
TEST(SignalViewRun, TraceSyncKeysAndTheScreenPutBack) {
  fixture::WorkDir dir;
  ViewSnapshot entered, adjusted, left, second;
  int mode_after_s = -1;
  fixture::RunSpec run_spec;
  run_spec.input = "tone:5000";
  run_spec.keys = "0.5s=v,1.2s=+,1.3s=+,1.4s=pgup,1.5s=-,1.6s=pgdn,1.7s=pgup,1.8s=s,2.5s=v,3.2s=esc";
  run_spec.run_for = "5s";
  run_spec.probes = {{"1.1s", [&] { entered = TakeSnapshot(); }},
                 {"1.75s", [&] { adjusted = TakeSnapshot(); }},
                 {"1.85s",
                  [&] {
                    left = TakeSnapshot();
                    mode_after_s = pc::Video.mode;
                  }},
                 {"3.0s", [&] { second = TakeSnapshot(); }}};
  auto result = fixture::RunProgram(run_spec);
  EXPECT_EQ(result.status, 0);

  EXPECT_EQ(entered.sync, 0);
  EXPECT_EQ(entered.title, " View HamComm Signal    ");
  EXPECT_EQ(entered.sync_line, "-  Sync = 0     + ");
  EXPECT_EQ(entered.minus_colour, 10);
  EXPECT_EQ(entered.plus_colour, 10);
  EXPECT_EQ(entered.value_colour, 7);
  EXPECT_EQ(entered.help_colour, 8);
  EXPECT_TRUE(entered.trace_in_place);
  EXPECT_TRUE(entered.level_1);
  EXPECT_TRUE(entered.level_15);

  EXPECT_EQ(adjusted.sync, 11);
  EXPECT_EQ(adjusted.sync_line, "-  Sync = 11    + ");

  EXPECT_EQ(mode_after_s, 7);
  EXPECT_EQ(left.precision_line, " 1 Hz precision mode ");
  EXPECT_EQ(left.row20, std::string(19, ' '));
  EXPECT_EQ(left.help_colour, 10);
  EXPECT_TRUE(left.field_clean);

  EXPECT_EQ(second.sync, 0);
  EXPECT_EQ(second.sync_line, "-  Sync = 0     + ");
  EXPECT_TRUE(second.level_1 || second.level_15);

  bool counting_after_esc = false;
  for (const auto& row : result.rows)
    if (row.view == "main" && row.seconds > 3.5) counting_after_esc = true;
  EXPECT_TRUE(counting_after_esc);
}

// Periods of the tone in the sweep on screen: the falling edges of DSR
// (level 15 to level 1) from the oldest sample to the newest.
int PeriodsInSweep() {
  int falls = 0;
  for (int k = 1; k < kTraceColumns; ++k) {
    const int before = TraceSamples[(TraceIndex + k - 1) % kTraceColumns];
    const int after = TraceSamples[(TraceIndex + k) % kTraceColumns];
    if (before == 15 && after == 1) ++falls;
  }
  return falls;
}

// A 1 kHz tone is a flat line at Sync 0 and shows a few periods after ten
// presses of Page Up, with the machine time of the virtual PC and with the
// wall time of the real clock alike.
#if defined(__SANITIZE_THREAD__)
// Under the thread sanitizer a poll takes many times as long: on the real
// clock a sweep at Sync 0 no longer fits inside one period.
constexpr bool kSlowPolls = true;
#else
constexpr bool kSlowPolls = false;
#endif

TEST(SignalViewRun, TenPagesUpShowAFewPeriodsOfOneKilohertz) {
  for (bool real_clock : {false, true}) {
    if (real_clock && kSlowPolls) continue;
    SCOPED_TRACE(real_clock ? "real clock" : "virtual clock");
    fixture::WorkDir dir;
    int periods_at_0 = -1, periods_at_100 = -1;
    int32_t sync_at_100 = -1;
    fixture::RunSpec run_spec;
    run_spec.real_clock = real_clock;
    run_spec.input = "tone:1000";
    // V is taken at the end of the first gate, one second in.
    run_spec.keys = "0.2s=v";
    for (int press = 0; press < 10; ++press) run_spec.keys += "," + std::to_string(1400 + 10 * press) + "ms=pgup";
    run_spec.keys += ",1.7s=esc";
    run_spec.run_for = "1.8s";
    run_spec.probes = {{"1.3s", [&] { periods_at_0 = PeriodsInSweep(); }},
                       {"1.65s",
                        [&] {
                          periods_at_100 = PeriodsInSweep();
                          sync_at_100 = Sync;
                        }}};
    auto result = fixture::RunProgram(run_spec);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(periods_at_0, 0);
    EXPECT_EQ(sync_at_100, 100);
    EXPECT_GE(periods_at_100, 1);
    EXPECT_LE(periods_at_100, 10);
  }
}

}  // namespace
