// Nothing is allocated while the program measures: whole runs that use every
// key and view, counting operator new from the first reading on to the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/allocation_counter.h"
#include "control/main_program.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"



namespace {

struct MeasuringWindow {
  bool open = false;
  uint64_t at_first = 0;
  uint64_t at_last = 0;
  int readings = 0;
};
MeasuringWindow window;
void (*program_observer)(const ReadingReport& report) = nullptr;

void CountingObserver(const ReadingReport& report) {
  program_observer(report);
  uint64_t now = AllocationCount();
  if (!window.open) window.at_first = now;
  window.open = true;
  window.at_last = now;
  ++window.readings;
}

// The manual is another program; the help key only has to get there and back.
int NoManual(const std::string&) { return 0; }

// Runs at machine time 0, after the session has installed its observer.
void WatchReadings() {
  program_observer = ReadingObserver;
  ReadingObserver = CountingObserver;
  pc::Dos.shell = NoManual;
}

// Four blanks bring the 20 ms gate of the 50 Hz step, so each later key is
// read soon after it is pressed; the fifth goes back to the 1 Hz step.
constexpr const char* kEveryKey =
    "1.5s=space,2.5s=space,3.5s=space,4s=space,"
    "5s=h,6s=x,"
    "7s=v,7.5s=+,7.6s=pgup,7.7s=-,7.8s=pgdn,8.5s=q,"
    "10s=s,12s=x,"
    "13s=?,14s=f1,15s=k,16s=space";

TEST(Allocations, NoneWhileMeasuringWithEveryKeyAndView) {
  struct Case {
    const char* name;
    const char* tail;
  } cases[] = {{"normal counting", ""}, {"fast counting", "FAST"}};
  for (const Case& c : cases) {
    fixture::WorkDir dir;
    window = MeasuringWindow{};
    fixture::RunSpec run_spec;
    run_spec.keys = kEveryKey;
    run_spec.run_for = "19s";
    run_spec.tail = c.tail;
    run_spec.probes = {{"0ms", WatchReadings}};
    uint64_t before = AllocationCount();
    fixture::RunResult result = fixture::RunProgram(run_spec);
    // The run as a whole allocates (options, key script, log rows): the count works.
    EXPECT_GT(AllocationCount(), before) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_GT(window.readings, 100) << c.name;
    EXPECT_TRUE(std::any_of(result.rows.begin(), result.rows.end(),
                            [](const fixture::LogRow& row) { return row.view == "scope"; }))
        << c.name;
    EXPECT_EQ(window.at_last - window.at_first, 0u) << c.name;
  }
}

}  // namespace
