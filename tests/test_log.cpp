// The log as a person follows and reads it: it grows under its own name
// from the start, a row as each gate ends, so that a reader (tail -f) sees
// every row at once and a killed run keeps them all; its columns, and the
// wall-clock time of live inputs' gates.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/inputs/tty_source.h"
#include "host/readings/readings.h"
#include "host/run/log.h"
#include "tests/support/fixture.h"

namespace {

namespace fs = std::filesystem;

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

bool NothingBeside(const fixture::WorkDir& dir) {
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().find(".part") != std::string::npos) return false;
  return true;
}

// Read by its name during the run, as tail -f reads it: the header from the
// start (the old log replaced as the program begins to measure), then each
// row as soon as its gate has ended, and nothing beside it.
TEST(LogGrows, AReaderSeesEachRowAsItsGateEnds) {
  fixture::WorkDir dir;
  dir.Write("run.csv", "the old log\n");
  struct Look {
    const char* at;
    size_t lines;       // the header and the rows of the gates ended by then
    std::string seen;
    bool alone = false;
  };
  std::vector<Look> looks = {{"0.2s", 1, "", false}, {"1.5s", 2, "", false}, {"2.5s", 3, "", false}, {"4.5s", 5, "", false}};
  fixture::RunSpec run{.input = "tone:1000", .run_for = "5s", .log = dir.path() + "/run.csv"};
  for (Look& look : looks)
    run.probes.emplace_back(look.at, [&dir, &look] {
      look.seen = dir.Read("run.csv");
      look.alone = NothingBeside(dir);
    });
  auto result = fixture::RunProgram(run);
  ASSERT_EQ(result.status, 0);
  const std::string final_log = dir.Read("run.csv");
  for (const Look& look : looks) {
    SCOPED_TRACE(look.at);
    EXPECT_EQ(Lines(look.seen), look.lines) << look.seen;
    EXPECT_EQ(final_log.rfind(look.seen, 0), 0u) << "each look is the start of the final log";
    EXPECT_TRUE(look.alone) << "no file beside the log";
  }
  EXPECT_EQ(Lines(final_log), 1 + result.rows.size());
}

// A run killed outright keeps under the log's name every row written before
// the kill, each whole, and each the row a complete run writes.
TEST(LogGrows, ARunKilledOutrightKeepsEveryRowUnderItsName) {
  fixture::WorkDir dir;
  dir.Write("run.csv", "the old log\n");
  ASSERT_EQ(fixture::RunScript(
                "\"$Z\" --input tone:1000 --clock virtual --display none --run-for 100000s --log run.csv "
                ">/dev/null 2>&1 </dev/null & pid=$!\n"
                "for i in $(seq 400); do [ \"$(wc -l < run.csv)\" -gt 20 ] 2>/dev/null && break; sleep 0.05; done\n"
                "cp run.csv before.csv\n"
                "kill -KILL $pid; wait $pid; exit $?"),
            128 + SIGKILL);
  const std::string before = dir.Read("before.csv"), after = dir.Read("run.csv");
  ASSERT_GT(Lines(before), 20u) << before;
  EXPECT_EQ(after.rfind(before, 0), 0u) << "every row seen before the kill is still there";
  EXPECT_EQ(after.back(), '\n');
  const size_t rows = Lines(after) - 1;
  std::string out, err;
  ASSERT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for " +
                                       std::to_string(rows + 1) + "s --log whole.csv",
                                   &out, &err),
            0)
      << err;
  const std::string whole = dir.Read("whole.csv");
  EXPECT_EQ(whole.rfind(after, 0), 0u) << "the rows are those of a complete run";
  EXPECT_TRUE(NothingBeside(dir));
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2025-01-01T00:00:00.123Z" as ms since 1970; -1 for anything else.
int64_t ParseUtc(const std::string& text) {
  tm t{};
  int ms = -1;
  char zone = 0;
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec, &ms, &zone) != 8 ||
      zone != 'Z')
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

// The column as written: ISO 8601, UTC, to the millisecond.
TEST(LogUtc, WrittenInIso8601ToTheMillisecond) {
  struct Case {
    int64_t utc_ms;
    const char* text;
  } cases[] = {
      {1735689600123, "2025-01-01T00:00:00.123Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
  };
  fixture::WorkDir dir;
  ASSERT_TRUE(StartLog("utc.csv"));
  for (const Case& c : cases) {
    ReadingSnapshot r;
    r.has_utc = true;
    r.utc_ms = c.utc_ms;
    LogReading(r);
  }
  ReadingSnapshot file_gate;
  LogReading(file_gate);
  ASSERT_TRUE(FinishLog());
  std::vector<fixture::LogRow> rows = fixture::ReadLogFile("utc.csv");
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].fields.at("utc"), cases[i].text);
    EXPECT_EQ(ParseUtc(cases[i].text), cases[i].utc_ms);
  }
  EXPECT_EQ(rows[3].fields.at("utc"), "") << "a gate without a wall-clock time";
}

// A serial port is read as it happens: each gate's end has the wall-clock
// time, a second apart as the gates are. A generated tone's machine time is
// no wall-clock time: the column stays empty.
TEST(LogUtc, LiveInputsHaveTheWallClockTimeOfTheGatesEnd) {
  fixture::WorkDir dir;
  TtyOps ops = kLinuxTty;
  ops.open = [](const char*) { return ::open("/dev/null", O_RDWR); };
  ops.is_terminal = [](int) { return 1; };
  ops.get_lines = [](int, int* tiocm) { return *tiocm = 0; };
  ops.get_counts = [](int, serial_icounter_struct*) { return errno = ENOTTY, -1; };
  ops.set_lines = [](int, int, int) { return 0; };
  ops.lines_ignored = [](int) { return false; };
  ops.is_usb = [](const char*) { return false; };
  ops.get_settings = [](int, termios* t) { return *t = termios{}, 0; };
  ops.set_settings = [](int, const termios*) { return 0; };
  testing::internal::CaptureStderr();
  const int64_t before_ms = WallMs();
  auto live = fixture::RunProgram(
      fixture::RunSpec{.input = "tty:/dev/ttyFAKE", .run_for = "2.1s", .real_clock = true, .tty = &ops});
  const int64_t after_ms = WallMs();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(live.status, 0);
  ASSERT_GE(live.rows.size(), 2u);
  const int64_t first_ms = ParseUtc(live.rows[0].fields.at("utc"));
  for (const auto& row : live.rows) {
    SCOPED_TRACE(row.seconds);
    const int64_t at_ms = ParseUtc(row.fields.at("utc"));
    ASSERT_GE(at_ms, before_ms);
    EXPECT_LE(at_ms, after_ms);
    EXPECT_NEAR(at_ms - first_ms, (row.seconds - live.rows[0].seconds) * 1000, 50);
  }

  auto generated = fixture::RunProgram(fixture::RunSpec{.input = "tone:1000", .run_for = "2s"});
  ASSERT_GE(generated.rows.size(), 2u);
  for (const auto& row : generated.rows) EXPECT_EQ(row.fields.at("utc"), "");
}

}  // namespace
