// One run of the counter on the virtual PC: the machine and program made
// fresh, the clock, the input source, scripted keys, the outputs, and the
// presenter that shows it.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/inputs/sources.h"
#include "host/presenters/window.h"
#include "host/readings/limits.h"
#include "host/readings/readings.h"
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
  std::vector<std::pair<int64_t, std::string>> window_snaps;         // --snap-window AT, FILE.png
  // The window's shape and the size it opens with (--scale, --aspect),
  // which a picture of the window takes where no window is open.
  WindowOptions window;
  std::vector<std::pair<int64_t, std::function<void()>>> probes;     // AT, callback
  std::string log_path;
  LogFormat log_format = LogFormat::Csv;   // --log-format
  std::vector<std::string> plot_paths;   // --plot FILE.svg|png (repeatable), drawn when the run ends
  std::string summary_path;         // --summary FILE, written when the run ends
  std::string record_path;          // --record FILE.wav|flac: the sound card's samples
  int average_n = 0;                // --average N
  ToneChoice tone;                  // --channel, --near, --reference: for wav and audio inputs
  SampleFrontEnd front_end = SampleFrontEnd::Pitch;  // --frontend
  double hysteresis = -1;           // --hysteresis; < 0: automatic
  uint32_t chunk_seed = 0;          // an audio file in chunks of random sizes (InputOptions)
  // The system calls a serial port and port I/O make; null: Linux's own
  // (tests give fakes).
  const TtyOps* tty = nullptr;
  const PortIoOps* port_io = nullptr;
  double nominal_hz = 0;            // --nominal HZ (of the radio frequency with a dial)
  bool nominal_first = false;       // --nominal first
  Dial dial;                        // --dial HZ --sideband usb|lsb
  std::string record_of_frequency_path;  // --frequency-record FILE, written when the run ends
  LimitBand limits;                 // --limits LO:HI
  std::string scpi;                 // --scpi [ADDRESS:]PORT; "" for no server
  std::string tail;                 // the command tail
  // Keys may be typed (a window, or a terminal on standard input). Without,
  // once the script is used up, a wait for a key ends by itself.
  bool keys_can_be_typed = true;
  // At the end of an input that ends (an audio file, its last full gate
  // done) the run ends as --run-for ends it. Held instead (the window,
  // without --run-for): the program stops there, its last reading on the
  // screen, until ESC is typed or the run is ended from outside.
  bool hold_at_input_end = false;
  // Where the end of the run is told: the text screen it leaves, and the
  // stability summary. Null: not told.
  std::FILE* screen_to = nullptr;
  std::FILE* summary_to = nullptr;
  // Told of every reading after the outputs, on the counter's thread (for
  // tests and benchmarks); may be empty.
  std::function<void(const ReadingSnapshot&)> watch;
  // The plain path, which the fast one must match byte for byte: every
  // status read taken one by one and the samples decoded on the counter's
  // thread. ZENTROLO_PLAIN=1 in the environment asks for it too.
  bool plain = false;
};

// Exit statuses of the session's own: an option, the input or an output
// that cannot be used (said before anything runs); an output that could not
// be written during or at the end of the run (each failure said on stderr
// with its path and reason).
constexpr int kStatusUnusable = 2;
constexpr int kStatusOutputFailed = 3;
// The exit status of a run that ended normally but had a full gate read
// outside the limits (--limits, or a band a SCPI client set).
constexpr int kStatusOutsideLimits = 4;
// The exit status of a run whose live input lost samples: a gap in the
// sound card's stream, or the sound server gone for a time (each said on
// stderr, the gates marked, the summary says how much).
constexpr int kStatusInputLost = 5;

// What a presenter shows beside the screen, known once the input is made.
struct Shown {
  std::string source;     // the input as given, with its channel and reference
  StripFigures figures;
  const Input* input = nullptr;   // held by the session until the presenter is done
  // Becomes true when the input has ended and the program is held at its
  // last reading (SessionOptions::hold_at_input_end); any thread.
  const std::atomic<bool>* input_ended = nullptr;
};
struct LogColumns;
// The strip's setup for a run whose readings hold these columns, of its input.
StripSetup StripSetupOf(const SessionOptions& options, const LogColumns& hold, const Input* input);

// What shows the run to a person (the window, the line display). Its steps
// run on the thread that calls RunSession; any of them may be empty.
struct Presenter {
  // The run is ready and the counter not yet started.
  std::function<void(const Shown& shown)> open;
  // While the counter runs on a thread of its own; returns once *finished
  // is true. Without it the counter runs on the calling thread.
  std::function<void(const std::atomic<bool>* finished)> show;
  // The program has ended; the outputs finished at the end come after.
  std::function<void()> close;
};

// One whole run: the session prepared (an option, the input or an output
// that cannot be used is said on stderr, and nothing runs), the program
// run until it ends while the presenter shows it, every output finished in
// its order, and after a start-up stop its reason said. Returns the exit
// status.
int RunSession(const SessionOptions& options, const Presenter& presenter = {});
