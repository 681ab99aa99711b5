// The command line read into the options of a run: the words taken apart
// (command_line.h), read by the option table (option_table.h), each value
// parsed (option_values.h), and the rules between options (option_rules.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/run/session.h"

struct AppOptions {
  SessionOptions session;
  bool input_given = false;
  std::string display = "auto";
  int scale = 3;
  bool aspect = true;
  bool fullscreen = false;
  bool init = false;
  bool user_folder = false;             // run in the per-user folder
  double calibrate_hz = 0;              // > 0: the calibration helper
  int calibrate_channel = 0;            // > 0: its reference on this channel (HZ@N)
  int64_t calibrate_ns = 30'000'000'000;
  // An output is written as a stream onto standard output (--log -,
  // /dev/stdout, ...): the bell, the line display and the last screen then
  // go to standard error. Any output written as a stream.
  bool stdout_taken = false;
  bool output_streams = false;
};

// 0: run; 1: done (help or version printed); 2: an option that cannot be
// used, said on standard error.
int ParseOptions(int argc, char** argv, AppOptions* options);
