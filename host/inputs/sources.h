// What drives the HamComm's modem lines: the --input text taken apart once,
// and the input made from it at the start of a run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/readings/input.h"
#include "pc/clock.h"

// The kinds --input names. ConfiguredPort: no --input at all, the
// configured COM port's tty.
enum class InputKind { ConfiguredPort, None, Tone, Sweep, Demo, Wav, Audio, Tty, Port, Unknown };

struct InputSpec {
  InputKind kind = InputKind::None;
  std::string text = "none";  // as given; "" for the configured port
  std::string argument;       // what follows the kind's colon: HZ, LO:HI:SECONDS, FILE, DEVICE
};
// Every text names a kind; one that names none is Unknown, refused when
// the input is made.
InputSpec ParseInput(const std::string& text);
// An audio file or the sound card: samples through a front end.
bool IsSampled(const InputSpec& input);
// The clock an input runs on without --clock: real for what needs the PC's
// own polling speed (the serial port, port I/O), paced for the rest (files,
// the sound card, generated signals). FAST counting, which needs it too,
// turns paced time real once the program has read it.
pc::ClockKind DefaultClock(const InputSpec& input);

// What makes DSR from the samples of wav and audio inputs: the sample front
// end (host/signal/front_end.h) or the plain comparator the interface has.
enum class SampleFrontEnd { Pitch, Comparator };

// Which samples of a wav or audio input are read (--channel, --near,
// --reference).
constexpr int kMixChannels = -1;  // the sum of every channel
struct ToneChoice {
  // 1-based; 0 when none was chosen: a file's first channel, the sound
  // server's own mix of the card's; kMixChannels for the sum.
  int channel = 0;
  std::string channel_name;  // as given: "2", "right", "mix"
  // --near HZ[:WIDTH]: the tone read is the strongest in that band.
  double near_hz = 0;
  double near_width_hz = 0;  // 0: the default width
  // --reference HZ[~PPM][@N]: a reference tone of exactly HZ, tracked beside
  // the measured one, on channel N (0: the measured tone's); what it reads
  // may lie within PPM of HZ (a sound card's clock is a few hundred ppm off;
  // one further off is a wrong reference, not a card).
  double reference_hz = 0;
  int reference_channel = 0;
  double reference_tolerance_ppm = kReferenceTolerancePpm;
  static constexpr double kReferenceTolerancePpm = 500;
  // --reference system: the sound card's clock, measured against the
  // system clock, is the reference.
  bool reference_system = false;
};
// "channel 2" or "channel right"; "" when none was chosen.
std::string ChannelText(const ToneChoice& tone);
// "reference 1500 Hz" or "reference 1500 Hz on channel 2"; "" without one.
std::string ReferenceText(const ToneChoice& tone);

struct TtyOps;     // host/inputs/tty_source.h
struct PortIoOps;  // host/inputs/port_io.h

// How the input is made: how a sampled input reads its samples, and the
// system calls a serial port and port I/O make.
struct InputOptions {
  ToneChoice tone;
  SampleFrontEnd front_end = SampleFrontEnd::Pitch;
  // --hysteresis, 0 to 1 of full scale: the comparator's threshold, or the
  // least tone amplitude the front end counts; below 0: automatic.
  double hysteresis = -1;
  // --record: the capture keeps its samples for the recorder (RecorderArm).
  bool keep_samples = false;
  // A file is decoded and put through the front end on a thread of its
  // own, ahead of the counter; false: on the counter's thread as it reads.
  bool decode_ahead = true;
  // An audio file read in chunks of random sizes, 1 to kMostChunkFrames
  // frames, drawn from this seed (0: chunks of kChunkFrames): the readings
  // depend on the samples alone, never on how they arrive (tests).
  uint32_t chunk_seed = 0;
  // Null: Linux's own; tests give fakes.
  const TtyOps* tty = nullptr;
  const PortIoOps* port_io = nullptr;
};

// Null with *error saying why and what to try when the input cannot start;
// "none" is an input with no lines (an empty bus).
std::unique_ptr<Input> MakeSource(const InputSpec& input, const InputOptions& options, std::string* error);

// A square wave whose phase (in cycles) is a function of time: DSR on for
// the first half of each cycle.
struct GeneratedSignal {
  enum Kind { Tone, Sweep, Demo } kind = Tone;
  double tone_hz = 1000;
  double low_hz = 0, high_hz = 0, sweep_s = 0;
};
// The signal of a tone, sweep or demo input; false with *error for another
// input or numbers out of range.
bool GeneratedOf(const InputSpec& input, GeneratedSignal* signal, std::string* error);
double GeneratedCycles(const GeneratedSignal& signal, double t_s);
double GeneratedHz(const GeneratedSignal& signal, double t_s);
