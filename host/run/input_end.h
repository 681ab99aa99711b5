// The end of an input that ends (an audio file): the run ends after the
// input's last full gate, or the program is held at its last reading.
#pragma once
#include <atomic>
#include <cstdint>

#include "host/readings/input.h"
#include "host/readings/readings.h"

// Counter's thread, from the session's events and readings; Held() any
// thread.
class InputEnd {
 public:
  // hold: the program stops at the end with its last reading on the screen
  // (the window) until ESC is typed or the run is ended from outside;
  // else, and after the hold, the run ends.
  void Start(Input* input, bool hold);
  // At machine time now_ns, once the program measures (gate_ticks: the
  // length of a gate begun now): where a gate begun now cannot end before
  // the input does, the end begins. From the end on it holds, and keeps an
  // ESC waiting in the keyboard buffer, so that whatever reads a key next
  // (the next gate, a view, a report) reads ESC. Returns when it needs to
  // be called next.
  int64_t Event(int64_t now_ns, bool measuring, int32_t gate_ticks);
  // Each reading, as its gate ends (gate_ticks: its length; next_ticks: the
  // next gate's): where the next gate cannot end before the input does, the
  // end begins now, so that the next gate reads the ESC and ends after its
  // first poll, and the last full gate is the input's last. True when Event
  // is due at once.
  bool Reading(const ReadingSnapshot& reading, int64_t now_ns, int32_t gate_ticks, int32_t next_ticks);
  // The end has begun: keys will come.
  bool Ending() const { return end_ns_ != kNever; }
  // The program is held at the input's end.
  const std::atomic<bool>* Held() const { return &held_; }

 private:
  static constexpr int64_t kNever = INT64_MAX;
  bool Known(int64_t now_ns, int64_t by_ns);
  void Begin(int64_t at_ns);
  void HoldHere();

  Input* input_ = nullptr;
  bool hold_ = false;
  int64_t input_end_ns_ = Input::kNoEnd;
  int64_t end_ns_ = kNever;    // from when the run ends
  bool held_once_ = false;
  // The last full gate's reading: when it came and the gate's length.
  int64_t full_reading_ns_ = -1;
  int32_t full_ticks_ = 0;
  std::atomic<bool> held_{false};
};
