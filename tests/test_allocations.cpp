// Nothing is allocated while the program measures: whole runs that use every
// key and view, counting operator new from the first reading on to the last.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/allocation_counter.h"
#include "control/main_program.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

// Runs at machine time 0, after the session has installed its observer.
void WatchReadings() { WatchMeasuring(); }

TEST(Allocations, NoneWhileMeasuringWithEveryKeyAndView) {
  struct Case {
    const char* name;
    const char* tail;
    const char* plot;
  } cases[] = {{"normal counting", "", ""}, {"fast counting", "FAST", ""}, {"plotting", "", "run.svg"}};
  for (const Case& c : cases) {
    fixture::WorkDir dir;
    fixture::RunSpec run_spec;
    run_spec.keys = kEveryKeyScript;
    run_spec.run_for = "19s";
    run_spec.tail = c.tail;
    run_spec.plot = c.plot;
    run_spec.probes = {{"0ms", WatchReadings}};
    uint64_t before = AllocationCount();
    fixture::RunResult result = fixture::RunProgram(run_spec);
    // The run as a whole allocates (options, key script, log rows): the count works.
    EXPECT_GT(AllocationCount(), before) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_GT(Measuring.readings, 100) << c.name;
    EXPECT_TRUE(std::any_of(result.rows.begin(), result.rows.end(),
                            [](const fixture::LogRow& row) { return row.view == "scope"; }))
        << c.name;
    EXPECT_EQ(Measuring.at_last - Measuring.at_first, 0u) << c.name;
  }
}

}  // namespace
