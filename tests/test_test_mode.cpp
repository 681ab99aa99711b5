// The test mode: reading the address text, the keyword check of each command
// line, the test screen, the trace at the test address and the way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "records/settings.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"
#include "tests/support/screen_cells.h"
#include "views/signal_view.h"
#include "records/number_text.h"
#include "views/test_mode.h"

namespace {

int Pixel(int x, int y) { return pc::VideoGetPixel(x, y); }

using fixture::CellChar;
using fixture::CellColour;
using fixture::CellText;

TEST(ReadNumberText, Forms) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"&H3F8", 1016},  {"760", 760},      {"3F8", 3},        {"3E8", 3e8},     {"&H3E8", 1000},
      {"&O17", 15},     {"&17", 15},       {"-5", -5},        {"1.5D2", 150},   {"&HFFFF", -1},
      {"&H8000", -32768}, {"&H7FFF", 32767}, {"&h2f8", 760},  {"&O", 0},        {"&18", 1},
      {"", 0},          {"X", 0},          {"+12.5", 12.5},   {".5", 0.5},      {"2.5E-1", 0.25},
      {"5E", 5},        {"5E+", 5},        {"-", 0},          {"1E999", HUGE_VAL}, {"&H10000", 65536},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReadNumberText(c.text), c.value) << '"' << c.text << '"';
}

// The keyword check on its own: which lines ask for the test mode, and the
// port that is then in force.
TEST(TestModeRequested, FastCountingIgnoresTheKeyword) {
  fixture::FreshMachine();
  SetStartValues();
  Settings.FastCounting = true;
  Settings.CommandWord = "TEST&H2F8";
  EXPECT_FALSE(TestModeRequested());
  EXPECT_EQ(Settings.PortBase, 0x3F8);
}

TEST(TestModeRequested, RoundsHalvesToEvenAndRefusesWhatNoBaseHolds) {
  struct Case {
    const char* word;
    bool test;
    uint16_t base;
  } cases[] = {
      {"TEST2.5", true, 2},     {"TEST3.5", true, 4},      {"TEST32767", true, 32767},
      {"TEST32768", false, 0x3F8}, {"TEST40000", false, 0x3F8}, {"TEST3E8", false, 0x3F8},
      {"TEST&H8000", false, 0x3F8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    fixture::FreshMachine();
    SetStartValues();
    Settings.CommandWord = c.word;
    EXPECT_EQ(TestModeRequested(), c.test);
    EXPECT_EQ(Settings.PortBase, c.base);
  }
}

// Whole runs: the command line decides between the test mode and counting.
// A scripted port at the test address shows what the test mode writes and
// reads there; the simulated HamComm stays at the configured COM1.
TEST(TestModeRun, CommandLinesSelectTheModeAndThePort) {
  struct Case {
    const char* tail;
    bool test_mode;
    uint16_t base;
    const char* address_line;
  } cases[] = {
      {"TEST", true, 0x3F8, "Reading on COM-address: &H3F8"},
      {"test", true, 0x3F8, "Reading on COM-address: &H3F8"},
      {"TEST&H2F8", true, 0x2F8, "Reading on COM-address: &H2F8"},
      {"TEST 760", true, 0x2F8, "Reading on COM-address: 760"},
      {"TEST3F8", true, 3, "Reading on COM-address: 3F8"},
      {"TESTX", false, 0x3F8, nullptr},
      {"TEST0", false, 0x3F8, nullptr},
      {"TEST-5", false, 0x3F8, nullptr},
      {"XTEST", false, 0x3F8, nullptr},
  };
  fixture::WorkDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    fixture::ScriptedPort port;
    port.statuses = {0x20};
    const bool scripted = c.base != 0x3F8;
    uint16_t base = 0, msr = 0, mcr = 0;
    std::string address_line, banner;
    bool trace_at_level_15 = true;
    fixture::RunSpec run_spec;
    run_spec.run_for = "2s";
    run_spec.tail = c.tail;
    run_spec.probes = {{"0s",
                    [&] {
                      if (scripted) fixture::AttachScript(c.base, &port);
                    }},
                   {"1.5s", [&] {
                      base = Settings.PortBase;
                      mcr = Settings.PTTadres;
                      msr = Settings.HamcomAddress;
                      address_line = CellText(19, 6, 40);
                      banner = CellText(22, 2, 38);
                      // The probe runs at the status read, when the current
                      // column has just been erased.
                      for (int x = 10; x <= 299; ++x)
                        if (x != TraceIndex + 10 && Pixel(x, 112) != 15) trace_at_level_15 = false;
                    }}};
    auto result = fixture::RunProgram(run_spec);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(mcr, c.base + 4);
    EXPECT_EQ(msr, c.base + 6);
    const bool counted = std::any_of(result.rows.begin(), result.rows.end(),
                                     [](const fixture::LogRow& row) { return row.view == "main"; });
    EXPECT_EQ(counted, !c.test_mode);
    if (c.test_mode) {
      const std::string line(c.address_line);
      EXPECT_EQ(address_line, line + std::string(40 - line.size(), ' '));
      EXPECT_EQ(banner, " * * * * *  T E S T M O D E * * * * * ");
    } else {
      EXPECT_EQ(banner.find("T E S T"), std::string::npos);
    }
    if (scripted) {
      // Switched on by the keyword check, off again by the shut-down.
      EXPECT_EQ(port.mcr_writes, (std::vector<uint8_t>{pc::kMcrDtr, 0}));
      EXPECT_GT(port.reads, 290u);
      EXPECT_TRUE(trace_at_level_15);
    }
  }
}

// config.cfg of the work directory with one line (from 1) replaced.
void SetConfigLine(const fixture::WorkDir& dir, int number, const std::string& text) {
  std::string config = dir.Read("config.cfg");
  ASSERT_FALSE(config.empty());
  size_t start = 0;
  for (int line = 1; line < number; ++line) start = config.find("\r\n", start) + 2;
  config.replace(start, config.find("\r\n", start) - start, text);
  dir.Write("config.cfg", config);
}

TEST(TestModeRun, FastCountingInTheConfigurationIgnoresTest) {
  fixture::WorkDir dir;
  SetConfigLine(dir, 32, "FAST");
  bool fast = false;
  uint16_t base = 0;
  fixture::RunSpec run_spec;
  run_spec.run_for = "3s";
  run_spec.tail = "TEST&H2F8";
  run_spec.probes = {{"1.5s", [&] {
                    fast = Settings.FastCounting;
                    base = Settings.PortBase;
                  }}};
  auto result = fixture::RunProgram(run_spec);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fast);
  EXPECT_EQ(base, 0x3F8);
  EXPECT_TRUE(std::any_of(result.rows.begin(), result.rows.end(),
                          [](const fixture::LogRow& row) { return row.view == "main"; }));
}

// Only ESC ends the test mode, straight into the shut-down. The first sweep
// erases in colour 0, not in the blue field colour, one pixel above level 1.
TEST(TestModeRun, OnlyEscEndsIt) {
  fixture::WorkDir dir;
  SetConfigLine(dir, 11, "1");
  int32_t sync = -1;
  bool erased_line = true, still_testing = false;
  int field_colour = -1;
  std::string banner;
  fixture::RunSpec run_spec;
  run_spec.keys = "0.5s=+,0.6s=pgup,0.7s=-,0.8s=pgdn,0.9s=s,1s=v,1.1s=space,1.2s=h,1.3s=f1,2s=esc";
  run_spec.run_for = "";
  run_spec.tail = "TEST";
  run_spec.probes = {{"1.5s", [&] {
                    sync = Sync;
                    still_testing = pc::Video.mode != 0;
                    banner = CellText(22, 2, 38);
                    field_colour = Pixel(5, 97);
                    for (int x = 10; x <= 299; ++x)
                      if (Pixel(x, 97) != 0) erased_line = false;
                  }}};
  auto result = fixture::RunProgram(run_spec);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(still_testing);
  EXPECT_EQ(banner, " * * * * *  T E S T M O D E * * * * * ");
  EXPECT_EQ(sync, 0);
  EXPECT_EQ(field_colour, 1);
  EXPECT_TRUE(erased_line);
  EXPECT_GT(result.end_seconds, 2.0);
  EXPECT_LT(result.end_seconds, 2.5);
  EXPECT_TRUE(result.rows.empty());
}

}  // namespace
