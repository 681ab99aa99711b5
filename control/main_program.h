// The program entry: start-up, the mode choice and the counting loops.
#pragma once
#include <string>

// Runs the whole program; ends through pc::DosExit (pc::ProgramEnd).
[[noreturn]] void ZentroloMain();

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

// Every value of the program at its power-on state (for a fresh run).
void ResetProgramState();
