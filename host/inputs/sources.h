// Signal sources that drive the HamComm's modem lines: chosen once at start
// from the --input text.
#pragma once
#include <cstdint>
#include <string>

#include "pc/uart.h"

// The source for an --input text; null with *error set when the text names
// no source or the source cannot start. "none" gives a null source and no error.
const pc::LineSource* MakeSource(const std::string& input, std::string* error);

// A square wave whose phase (in cycles) is a function of time: DSR on for
// the first half of each cycle.
struct GeneratedSignal {
  enum Kind { Tone, Sweep, Demo } kind = Tone;
  double tone_hz = 1000;
  double low_hz = 0, high_hz = 0, sweep_s = 0;
};
extern GeneratedSignal Generated;
double GeneratedCycles(double t_s);
double GeneratedHz(double t_s);
