// The hook through which the host sees each reading the program draws.
#pragma once
#include <string>

// What the program has just drawn, for the host's log and line display:
// one call per counting cycle and per scope readout.
struct ReadingReport {
  const char* view;   // "main" or "scope"
  double count;
  const std::string* text;
  bool held;
  bool full_gate;     // false when a waiting key ended the gate after one poll
};
extern void (*ReadingObserver)(const ReadingReport& report);
void ReportReading(const char* view, double count);
