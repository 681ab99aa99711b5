// One run's input: what drives the HamComm's modem lines, what it can say
// about a gate beyond the lines, and what clock it needs. The session makes
// it (host/inputs/sources.h), holds it, and hands it to the readings and the
// clock's watch; nothing about it is kept anywhere else.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/readings/gate_word.h"
#include "host/readings/phase_fit.h"
#include "pc/handover.h"
#include "pc/uart.h"

// What the machine clock must be for an input.
struct InputClock {
  // The virtual clock's cost per port access; 0 for the clock's default.
  int64_t port_cost_ns = 0;
  // Paced: how far behind real time it may fall before it skips ahead (0:
  // the clock's default), and the real time it keeps to (null: the
  // monotonic clock; the capture: its sample clock).
  int64_t lag_bound_ns = 0;
  int64_t (*time_ns)() = nullptr;
};

// The sound card's sample clock against the PC's monotonic clock, as the
// capture measures it (host/inputs/card_clock.h).
struct CardClockFigures {
  // Enough of the stream measured for a figure.
  bool known = false;
  // The card's sample rate off its nominal, in ppm (> 0: the card runs
  // fast, and readings of a tone come out low by as much), and the
  // uncertainty of that with a coverage factor of 2 (some 95 %).
  double ppm = 0;
  double u_ppm = 0;
  // Over how long a stretch of the stream, and the bins it rests on.
  double seconds = 0;
  int bins = 0;
};

// What a live input lost in a run: gaps in its stream, and the times its
// server went away.
struct InputLosses {
  int gaps = 0;
  double gap_seconds = 0;
  int lost = 0;
  bool Any() const { return gaps > 0 || lost > 0; }
};

// Every fact has a plain answer for an input that cannot tell it: the
// generated signals, a serial port and port I/O say only what the lines
// say; the sample inputs say more.
class Input {
 public:
  Input() = default;
  explicit Input(const pc::LineSource* lines) : lines_(lines) {}
  virtual ~Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The line source the UART reads; null for an empty bus.
  const pc::LineSource* Lines() const { return lines_; }
  const InputClock& Clock() const { return clock_; }

  // The word of the signal over machine times (from, to] (the sample front
  // end's: ok, weak, noisy, ...); None for an input without words.
  virtual GateWord Quality(int64_t, int64_t) { return GateWord::None; }
  // The tone's peak level (dBFS) and its SNR in its band (dB) over (from,
  // to]; false where no tone was seen there. HasLevel: the input measures
  // one at all.
  virtual bool HasLevel() const { return false; }
  virtual bool Level(int64_t, int64_t, double*, double*) { return false; }
  // A keyed tone (Morse): the key-up gaps that lie between a gate's first
  // and last timed edges ([first, last]), each from a falling edge before it
  // to one after it (the first and last few periods of an element, which the
  // keying bends, go with the gap): the periods and the time they take. The
  // reciprocal reading then counts over the key-down stretches only, as a
  // bench counter's burst mode does. False where the input cannot tell.
  virtual bool KeyUp(int64_t, int64_t, int*, int64_t*) { return false; }
  // --reference: a reference tone is tracked; its reciprocal reading from
  // its own falling edges in [from, to] (false without two of them), and
  // its front end's word for (from, to] as Quality's.
  virtual bool HasReference() const { return false; }
  virtual bool Reference(int64_t, int64_t, double*) { return false; }
  // Whether the reference's falls cover [from, to] without a gap: one
  // within kReferenceGapPeriods of its period (period_ns) of each end, and
  // none further than that from the next; true where the input cannot tell.
  static constexpr double kReferenceGapPeriods = 1.5;
  virtual bool ReferenceCovers(int64_t, int64_t, double) { return true; }
  virtual GateWord ReferenceQuality(int64_t, int64_t) { return GateWord::None; }
  // The fitted reading (host/readings/phase_fit.h) of the falls between a
  // gate's first and last timed edges ([first, last]), its reciprocal
  // reading's period given to tell gaps by, and the same of a reference's
  // falls; false where the input cannot tell. HasFit: it fits at all.
  virtual bool HasFit() const { return false; }
  virtual bool Fit(int64_t, int64_t, double, PhaseFit*) { return false; }
  virtual bool ReferenceFit(int64_t, int64_t, double, PhaseFit*) { return false; }
  // On the real clock, for a long gap between two status reads: how many
  // falling DSR edges in (from, to] the read at to cannot show (two changes
  // or more between reads look like one), as the input knows its edges; -1
  // where it cannot tell (host/inputs/stalls.h).
  virtual int FallsLost(int64_t, int64_t) { return -1; }
  // Live inputs (the sound card, a serial port, port I/O): the monotonic
  // clock's time (pc::RealMonotonicNs) at which the input had what the
  // counter reads at machine time t. Files and generated signals are not
  // live: their machine time is no wall-clock time.
  virtual bool Live() const { return false; }
  virtual int64_t LiveTimeNs(int64_t machine_ns) { return machine_ns; }
  // An input that ends (an audio file): the machine time of its last
  // sample, once known; it may read on up to machine time by_ns to find it.
  // kNoEnd while the end is not known or for an input that never ends.
  static constexpr int64_t kNoEnd = INT64_MAX;
  virtual int64_t EndNs(int64_t) { return kNoEnd; }
  // The sound card: its clock against the system's, measured all the time
  // (false for an input without a card). Any thread.
  virtual bool CardClock(CardClockFigures*) const { return false; }
  // What the input lost so far (nothing for one that cannot lose).
  virtual InputLosses Losses() const { return {}; }

  // While the input cannot be read: its name and why, in a few words, for
  // the window's strip and the line display (a desktop user sees no
  // stderr), e.g. "/dev/ttyS0: Permission denied: add yourself to the
  // dialout group"; "" while it reads. Any thread.
  std::string Trouble() const { return pc::SeqLockRead(trouble_).text; }

 protected:
  // The input's own thread, as the trouble comes and goes ("": gone).
  void SetTrouble(const std::string& trouble) {
    TroubleText text{};
    std::snprintf(text.text, sizeof text.text, "%s", trouble.c_str());
    pc::SeqLockWrite(trouble_, text);
  }

  const pc::LineSource* lines_ = nullptr;
  InputClock clock_;

 private:
  struct TroubleText {
    char text[160];
  };
  pc::SeqLock<TroubleText> trouble_;
};

// For inputs read at the moment of a status read (a serial port, port
// I/O): machine time itself on the real clock, the moment of reading else.
int64_t PolledInputTimeNs(int64_t machine_ns);
