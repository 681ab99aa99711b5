// The program entry: start-up, the mode choice and the counting loops.
#pragma once
#include <string>

#include "records/reading_report.h"

// Runs the whole program; ends through pc::DosExit (pc::ProgramEnd).
[[noreturn]] void ZentroloMain();

// ReadingReport, ReadingObserver and ReportReading are in records/reading_report.h.

// Every value of the program at its power-on state (for a fresh run).
void ResetProgramState();
