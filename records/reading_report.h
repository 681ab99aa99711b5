// The hook through which the host sees each reading the program draws.
#pragma once
#include <string>

#include "records/gate_record.h"
#include "records/view_report.h"

// What the program has just drawn, for the host's log and line display:
// one call per counting cycle and per scope readout, and one per hold.
struct ReadingReport {
  ProgramView view;   // Counter, Scope, or Hold for a hold's redraw
  double count;
  // The number the reading shows, as the counter drew it (0 for a hold's
  // redraw of an older reading).
  double value;
  const std::string* text;
  bool held;
  int32_t precision_hz;  // the counter screen's step
  GateRecord gate;       // the gate the reading comes from
};
extern void (*ReadingObserver)(const ReadingReport& report);
// The reading drawn in DisplayText: `value` is the number it shows.
void ReportReading(ProgramView view, double count, double value);
