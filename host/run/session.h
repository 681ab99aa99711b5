// One run of the counter on the virtual PC: the machine and program made
// fresh, the clock, the input source, scripted keys, snapshots and the log.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/inputs/sources.h"
#include "host/readings/limits.h"
#include "host/run/log.h"
#include "pc/clock.h"

struct SessionOptions {
  InputSpec input;
  // The machine clock. Not given (no --clock): the input's own, DefaultClock.
  pc::ClockKind clock = pc::ClockKind::Virtual;
  bool clock_given = true;
  int64_t port_cost_ns = 1000;
  // --clock virtual:NS or paced:NS was given; else an audio file or the
  // capture sets the cost from its sample rate (FilePortCostNs).
  bool port_cost_given = false;
  std::string keys;                 // --keys script
  int64_t run_for_ns = -1;          // < 0: no limit
  std::vector<std::pair<int64_t, std::string>> snaps;                // AT, FILE.png
  std::vector<std::pair<int64_t, std::function<void()>>> probes;     // AT, callback
  std::string log_path;
  LogFormat log_format = LogFormat::Csv;   // --log-format
  std::string plot_path;            // --plot FILE.svg|png, drawn by FinishPlot
  std::string summary_path;         // --summary FILE, written by FinishStability
  std::string record_path;          // --record FILE.wav|flac: the sound card's samples
  int average_n = 0;                // --average N
  ToneChoice tone;                  // --channel, --near, --reference: for wav and audio inputs
  SampleFrontEnd front_end = SampleFrontEnd::Pitch;  // --frontend
  double hysteresis = -1;           // --hysteresis; < 0: automatic
  double nominal_hz = 0;            // --nominal HZ
  bool nominal_first = false;       // --nominal first
  LimitBand limits;                 // --limits LO:HI
  std::string scpi;                 // --scpi [ADDRESS:]PORT; "" for no server
  std::string tail;                 // the command tail
  // Keys may be typed (a window, or a terminal on standard input). Without,
  // once the script is used up, a wait for a key ends by itself.
  bool keys_can_be_typed = true;
};

// Returns false with *error set when an option or the input cannot be used.
bool PrepareSession(const SessionOptions& options, std::string* error);
// The exit status of a run whose log, a snapshot or Debug.log could not be
// written (each failure was said on stderr with its path and reason).
constexpr int kStatusOutputFailed = 3;
// The exit status of a run that ended normally but had a full gate read
// outside the limits (--limits, or a band a SCPI client set).
constexpr int kStatusOutsideLimits = 4;

// Runs the program on this thread until it ends; returns its exit status.
int RunCounter();
void EndSession();
// The input of the session prepared last, until EndSession; null before.
const Input* SessionInput();
// After a start-up stop (status 1): why, on standard error, once (it may have
// been said already when the stop report began to wait).
void ExplainStop();
