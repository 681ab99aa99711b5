// The outputs of a run as one table: each row says how its output is made
// at the start, takes the readings, is put in place, finished and dropped.
// The session turns on the rows its options ask for and loops over them.
#pragma once
#include <string>
#include <vector>

#include "host/readings/readings.h"
#include "host/run/log.h"

struct SessionOptions;

// What an output is made from.
struct OutputSetup {
  const SessionOptions& options;
  // What the readings hold beside the count (the options and the input say).
  LogColumns columns;
  const Input* input = nullptr;   // the run's input, held by the session
};

// What the input could tell at the end of its run.
struct InputAtEnd {
  bool card_measured = false;   // a sound card, its clock measured against the system's
  CardClockFigures card;
  InputLosses losses;
};

// What an output is finished with.
struct OutputEnd {
  const SessionOptions& options;
  int status;       // the run's exit status so far
  bool placed;      // the program got past its start-up: the outputs went under their names
  InputAtEnd input = {};
};

enum class Finishing {
  AsTheRunEnds,      // on the counter's thread, at once (what grows during the run)
  AfterPresenting,   // once the presenter has closed (what is drawn or told at the end)
};

// One output: how it is made, takes the readings, is finished and dropped
// (host/run/outputs.cpp holds the table of them all).
struct OutputRow;

// The rows of one run and the steps that loop over them.
class RunOutputs {
 public:
  // The rows the options ask for, checked (each name may be written, no two
  // write one file) and made; false with *error saying why, nothing then
  // being left behind.
  bool Make(const OutputSetup& setup, std::string* error);
  // Counter's thread: a reading to each output that takes readings; false
  // when it made one of them fail.
  bool Take(const ReadingSnapshot& reading) const;
  // The program is past its start-up: each output under its own name from
  // now on; false when one of them failed to go there.
  bool PutInPlace() const;
  // An output written by a thread of its own has failed.
  bool Failed() const;
  // Whether an output waits for the start-up to go under its name, and
  // whether one is written by a thread of its own: the session looks then.
  bool Places() const;
  bool Looks() const;
  // The rows finished at that time, in their order; each failure is said.
  // Returns the exit status: 3 for a failure where it was 0.
  int Finish(Finishing when, const OutputEnd& end) const;
  // Every row of the table dropped, whether the run has it or not.
  static void DropAll();

 private:
  std::vector<const OutputRow*> rows_;
};
