// The count of operator new calls and of blocks not yet deleted, in a
// program that links allocation_counter.cpp, and the window in which the
// program measures.
#pragma once
#include <cstdint>

uint64_t AllocationCount();
int64_t LiveBlocks();

// Every key of the counting loop, the hold, the signal view with its four
// keys, the scope chart and the help. Four blanks first bring the 20 ms gate
// of the 50 Hz step, so that each later key is read soon after it is
// pressed; the fifth goes back to the 1 Hz step.
constexpr const char* kEveryKeyScript =
    "1.5s=space,2.5s=space,3.5s=space,4s=space,"
    "5s=h,6s=x,"
    "7s=v,7.5s=+,7.6s=pgup,7.7s=-,7.8s=pgdn,8.5s=q,"
    "10s=s,12s=x,"
    "13s=?,14s=f1,15s=k,16s=space";

// Allocations counted at the first and the last reading of a run.
struct MeasuringWindow {
  bool open = false;
  uint64_t at_first = 0;
  uint64_t at_last = 0;
  int readings = 0;
};
extern MeasuringWindow Measuring;

// Call once the session has installed its reading observer: from then on
// every reading moves the window, and the manual is a command that returns
// at once (it is another program; the help key only has to get there and back).
void WatchMeasuring();
