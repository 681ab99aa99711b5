// How far the program has come, for the host: whether it is past its
// start-up, and why it stopped. The counter's thread writes the record; the
// host reads it on that thread (its timed events, a wait for a key) or once
// the program has ended.
#pragma once
#include <cstdint>
#include <string>

enum class StopReason : uint8_t {
  None,           // the program runs
  ShutDown,       // ESC: the shut-down and its farewell, exit status 0
  FileNotFound,   // start-up: font.dat or config.cfg could not be opened
  PastEndOfFile,  // start-up: one of them ends where it may not
  ConfigLine,     // start-up: a reserved line of config.cfg is wrong
};

struct RunReportRecord {
  // From the mode choice on: the interface is on and a loop measures (or
  // the test mode traces). Stays set through the shut-down.
  bool Measuring = false;
  StopReason Stop = StopReason::None;
  // What the stop showed: its report, or the configuration reader's message.
  std::string StopText;
};
extern RunReportRecord RunReport;

// The record of a program that has not started.
void ClearRunReport();
