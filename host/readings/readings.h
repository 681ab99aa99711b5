// What the counter has drawn, handed from the counter's thread to the log
// and the presenters without ever making the counter wait.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "host/readings/gate_word.h"
#include "host/readings/input.h"
#include "host/readings/limits.h"
#include "records/reading_report.h"

struct ReadingSnapshot {
  uint64_t serial = 0;     // grows by one per reading; 0 before the first
  double seconds = 0;      // machine time
  // Counter (the counter screen), Scope (a chart readout), or Hold for a
  // hold's redraw.
  ProgramView view = ProgramView::Starting;
  double count = 0;
  char text[40] = "";      // the drawn reading, e.g. " 1000 Hz"
  // The number the drawn reading shows (1000 for " 1000 Hz"), of the
  // latest reading that is not a hold's redraw.
  double value = 0;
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
  // The fitted reading of a full gate (host/readings/phase_fit.h): the
  // least-squares frequency through every timed edge, corrected by the
  // reference's own fitted reading where a reference is tracked, and its
  // standard uncertainty; none for a gate cut short, without three edges in
  // a run, from an input that cannot fit, or with a reference that gives no
  // correction.
  bool has_fit = false;
  double fit_hz = 0;
  double u_hz = 0;
  // Mean and standard deviation of the last N reciprocal readings (--average N).
  int averaged = 0;
  double mean_hz = 0;
  double sd_hz = 0;
  // The gate's word: the worst of the front end's (ok, weak, noisy, ...)
  // and the clock's (late, interrupted); None where no source has one.
  GateWord quality = GateWord::None;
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
  // The sound card's clock against the system clock (live capture): its
  // error in ppm (> 0: the card runs fast, readings come out low) and the
  // uncertainty of that (coverage factor 2), once enough is measured.
  bool has_card = false;
  double card_ppm = 0;
  double card_u_ppm = 0;
  // --dial: the radio frequency of the reading that counts (BestReading).
  bool has_rf = false;
  double rf_hz = 0;
  // --nominal: the deviation of the reading that counts (of its radio
  // frequency with a dial) from the nominal frequency.
  bool has_deviation = false;
  double nominal_hz = 0;
  double deviation_hz = 0;
  double deviation_ppm = 0;
  // The segment under way (host/readings/segments.h), as the displays show
  // it: its number, its gates so far, their running mean (of the radio
  // frequency too with a dial) and its standard error; segment 0 while none
  // is open.
  int segment = 0;
  int64_t segment_gates = 0;
  double segment_mean_hz = 0;
  double segment_rf_mean_hz = 0;
  double segment_sem_hz = 0;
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

// The reading a gate's figures take (the summary, the segments, the
// deviation, RF, the frequency record): the corrected one where a reference
// is tracked, else the reciprocal reading; *u_hz its standard uncertainty
// where the reading carries one (0: none). False where the gate has no
// such reading. The reciprocal reading (first to last edge) is the one whose
// Allan deviation is the counter's; the fitted reading averages over the
// gate, so the summary tells its mean beside, not instead.
bool BestReading(const ReadingSnapshot& reading, double* hz, double* u_hz = nullptr);

// --reference system corrects a reading once the card's clock is known to
// this (ppm, coverage factor 2); the gates before carry no-reference.
constexpr double kSystemReferenceBoundPpm = 0.5;

// Whether a gate's word lets its reading count in the figures: "ok", "keyed"
// (a keyed tone's burst-mode reading is the tone's own) or no word (an
// input without words).
bool WordCounts(GateWord quality);

// --dial HZ --sideband usb|lsb: the receiver's dial and sideband, which
// turn an audio reading into the radio frequency: dial + audio on the upper
// sideband, dial - audio on the lower.
struct Dial {
  double hz = 0;      // 0: no dial
  int sign = +1;      // +1 USB, -1 LSB
};
inline bool HasDial(const Dial& dial) { return dial.hz > 0; }
inline double RfHz(const Dial& dial, double audio_hz) { return dial.hz + dial.sign * audio_hz; }
inline const char* SidebandName(const Dial& dial) { return dial.sign > 0 ? "USB" : "LSB"; }

// What the readings take beside the counter's own: set at the start.
struct ReadingsSetup {
  int average_n = 0;          // --average N
  double reference_hz = 0;    // --reference HZ: the reference's true frequency
  double reference_tolerance_ppm = 500;  // and how far from it its reading may lie
  // --reference system: readings corrected by the card's clock as measured
  // against the system clock, once its uncertainty is within the bound.
  bool reference_system = false;
  double nominal_hz = 0;      // --nominal HZ (of the radio frequency with a dial)
  bool nominal_first = false; // --nominal first: the first full reading
  Dial dial;
  std::string channel;        // "channel 2", or ""
  LimitBand limits;           // --limits LO:HI
  // Told of every reading but a hold's redraw, on the counter's thread: the
  // run's outputs take them.
  std::function<void(const ReadingSnapshot&)> sink;
};

// The view as a row of the log names it: "main", "scope" (a hold's redraw,
// which is no row, "hold").
const char* ViewWord(ProgramView view);

// The machine clock's word for a gate: ok, or where the clock could not
// follow the input (late, interrupted); None where it has none to say (the
// virtual clock). The session's watch on its clock (host/inputs/stalls.h).
class ClockWords {
 public:
  virtual ~ClockWords() = default;
  // Of the gate the reading comes from, over machine times (from, to]
  // since the reading before.
  virtual GateWord Word(const GateRecord& gate, int64_t from_ns, int64_t to_ns) = 0;
  // What the last word other than ok means for that gate, for the line on
  // standard error (e.g. "polling stopped for 12 ms: cycles may be lost").
  virtual const char* Why() const = 0;
};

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
