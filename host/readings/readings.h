// What the counter has drawn, handed from the counter's thread to the log
// and the presenters without ever making the counter wait.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "host/readings/input.h"
#include "host/readings/limits.h"

struct ReadingSnapshot {
  uint64_t serial = 0;     // grows by one per reading; 0 before the first
  double seconds = 0;      // machine time
  char view[8] = "";       // "main" or "scope"
  double count = 0;
  char text[40] = "";      // the drawn reading, e.g. " 1000 Hz"
  bool held = false;       // a hold is in force
  // The gate ran its full length; false when a waiting key ended it after
  // one poll (the screen shows that reading, the averages leave it out).
  bool full_gate = true;
  int precision_hz = 1;
  // The reciprocal reading of a full gate: (edges - 1) / (last - first) over
  // the machine times of the first and last counting status reads; 0 without
  // two edges and for a gate ended by a key.
  double hires_hz = 0;
  bool has_hires = false;
  // Mean and standard deviation of the last N reciprocal readings (--average N).
  int averaged = 0;
  double mean_hz = 0;
  double sd_hz = 0;
  // The gate's word: the worst of the front end's (ok, weak, noisy, ...)
  // and the clock's (late, interrupted); "" where no source has one.
  char quality[16] = "";
  // The front end's measure of the tone over the gate: its peak level in dB
  // of full scale and its signal-to-noise ratio in its band.
  bool has_level = false;
  double level_dbfs = 0;
  double snr_db = 0;
  // --reference: the reference tone's own reciprocal reading over the gate,
  // the clock's error that it shows (ppm; > 0: the clock runs slow and
  // readings come out high), and the reciprocal reading corrected by it.
  // No corrected reading where the reference was lost or spoiled.
  bool referenced = false;  // a reference is tracked
  bool has_reference = false;
  double reference_hz = 0;
  double clock_ppm = 0;
  bool has_corrected = false;
  double corrected_hz = 0;
  // --nominal: the corrected reading's (else the reciprocal reading's)
  // deviation from the nominal frequency.
  bool has_deviation = false;
  double nominal_hz = 0;
  double deviation_hz = 0;
  double deviation_ppm = 0;
  // The input's channel as the presenters name it, e.g. "channel 2"; "".
  char channel[24] = "";
  // Live inputs: the wall-clock time (UTC, ms since 1970) at which the
  // input had what the gate's end read; none for files and generated signals.
  bool has_utc = false;
  int64_t utc_ms = 0;
  // The limit test (host/readings/limits.h): whether a band was in force,
  // and the verdict, kLimitLow or kLimitHigh for a reading outside it.
  bool limits_on = false;
  int8_t limit = 0;
};

// What the readings take beside the counter's own: set at the start.
struct ReadingsSetup {
  int average_n = 0;          // --average N
  double reference_hz = 0;    // --reference HZ: the reference's true frequency
  double nominal_hz = 0;      // --nominal HZ
  bool nominal_first = false; // --nominal first: the first full reading
  std::string channel;        // "channel 2", or ""
  LimitBand limits;           // --limits LO:HI
  // Told of every reading but a hold's redraw, on the counter's thread: the
  // run's outputs take them.
  std::function<void(const ReadingSnapshot&)> sink;
};

// The machine clock's word for a gate: ok, or where the clock could not
// follow the input (late, interrupted); "" where it has none to say (the
// virtual clock). The session's watch on its clock (host/inputs/stalls.h).
class ClockWords {
 public:
  virtual ~ClockWords() = default;
  // Over machine times (from, to] since the reading before.
  virtual const char* Word(int64_t from_ns, int64_t to_ns) = 0;
  // What the last word other than ok means for that gate, for the line on
  // standard error (e.g. "polling stopped for 12 ms: cycles may be lost").
  virtual const char* Why() const = 0;
};

// A gate's word is the worst of what the input and the clock say of the
// machine times (from, to] since the reading before: "" for nothing to say,
// else a word of kGateWords, from the mildest to the worst; a word not
// listed ranks just above ok.
extern const char* const kGateWords[];
int GateWordRank(const char* word);
// The worse of two words ("" is milder than any word).
const char* WorseGateWord(const char* a, const char* b);
// The gate's word, at least, where the reference was lost or spoiled (its
// rank is in kGateWords).
constexpr const char* kNoReferenceWord = "no-reference";

// Installs the counter's reading observer, with the running mean and
// standard deviation of the last N reciprocal readings when average_n > 0,
// the reference's correction and the deviation from the nominal. The input
// and the clock's watch are the session's, held until StopReadings; the
// watch may be null (no word from the clock).
void StartReadings(const ReadingsSetup& setup, Input* input, ClockWords* clock);
// The observer off: no reading is taken until the next start.
void StopReadings();
// Any thread: the newest reading (a consistent copy).
ReadingSnapshot LatestReading();
// Any thread: the newest reading of a full gate of the counter screen (not
// a hold's redraw, not a gate a key cut short); serial 0 before the first.
ReadingSnapshot LatestFullReading();
// Every reciprocal reading of the main view since the start: count and sum,
// for the calibration helper.
struct HiresTotals {
  int64_t readings = 0;
  double sum_hz = 0;
  double sum_sq_hz = 0;
};
HiresTotals HiresSinceStart();
// The same of the reference's own readings where its word was ok, for the
// calibration helper with a reference on a channel of its own.
HiresTotals ReferenceSinceStart();
