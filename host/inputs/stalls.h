// Where machine time could not follow the input, as the clock's word for a
// gate: "late" where paced time fell more than its lag bound behind real
// time and skipped ahead, "interrupted" where polling on the real clock
// stopped long enough to lose an edge; else "ok" on the real clock, and
// nothing on the paced and the virtual clock, which lose none.
#pragma once
#include <cstdint>

#include "host/readings/input.h"
#include "host/readings/readings.h"
#include "pc/clock.h"

// One run's watch on its clock, held by the session beside the input. The
// clock and the UART tell of stalls through their own hooks, which the
// watch takes while it watches; one watch watches at a time.
class ClockWatch : public ClockWords {
 public:
  ClockWatch() = default;
  ~ClockWatch() override;
  ClockWatch(const ClockWatch&) = delete;
  ClockWatch& operator=(const ClockWatch&) = delete;

  // For the clock now running (again after it changed), over the input's
  // lines (null: nothing the input can judge); counter's thread.
  void Watch(Input* input);
  // The clock's and the UART's hooks given back; the input is not asked again.
  void Stop();
  GateWord Word(const GateRecord& gate, int64_t from_ns, int64_t to_ns) override;
  const char* Why() const override { return why_; }

  // A gap on the real clock before a status read of the interface's port,
  // since the read before or since the program last did anything else (a
  // gate's first poll: since it began): lost_falls falling DSR edges that
  // the read at to_ns cannot show, or -1 where the input cannot tell.
  void NoteStatusGap(int64_t from_ns, int64_t to_ns, int lost_falls);
  // For inputs that read a UART's status register themselves (port I/O): a
  // status read at now_ns. Gaps that the input cannot judge count by length.
  void NoteHardwareStatusRead(int64_t now_ns);

 private:
  static void NoteSkip(int64_t from_ns, int64_t to_ns);
  static void NoteUartGap(int64_t from_ns, int64_t to_ns);

  // What the clock saw since the last reading; the word taken at a reading
  // starts it afresh.
  struct Events {
    int lost_falls = 0;
    int lossy_gaps = 0;                   // gaps that lost falls: how many, how long in all
    int64_t lossy_gaps_ns = 0;
    int64_t longest_lossy_gap_ns = 0;
    int64_t longest_unjudged_gap_ns = 0;  // a gap the input could not judge
    int64_t skipped_ns = 0;
    int64_t behind_ns = 0;
  };
  Input* input_ = nullptr;
  pc::ClockKind clock_ = pc::ClockKind::Virtual;
  Events seen_;
  int64_t last_hardware_read_ns_ = 0;
  char why_[160] = "";
};

// For inputs that read a UART's status register themselves (port I/O): a
// status read at now_ns, told to the watch that watches.
void NoteHardwareStatusRead(int64_t now_ns);

// Falling edges a status read at b cannot show after a read at a, where
// the line made toggles_a and toggles_b toggles by then, DSR off before the
// first (on after an odd number).
int FallsLostBetween(uint64_t toggles_a, uint64_t toggles_b);
