// Machine clock: the one source of "now", in nanoseconds since program start.
// Real: the monotonic clock. Virtual: a counter that each machine call advances
// by a fixed cost, so that every run is exactly repeatable. Paced: virtual
// time held back so that it never runs ahead of real time; the machine
// sleeps while it is ahead, and after a stall runs at full speed until it is
// back on time, so a busy PC changes no reading.
#pragma once
#include <atomic>
#include <cstdint>

namespace pc {

constexpr int64_t kDefaultPortCostNs = 1000;
constexpr int64_t kCallCostNs = 50;
// Paced time may lag real time this much by default before it skips ahead.
constexpr int64_t kDefaultLagBoundNs = 2'000'000'000;

enum class ClockKind : uint8_t { Virtual, Real, Paced };

struct ClockState {
  ClockKind kind = ClockKind::Virtual;
  // Machine time moves by fixed costs: the virtual and the paced clock.
  bool virtual_time = true;
  int64_t port_cost_ns = kDefaultPortCostNs;
  int64_t now_ns = 0;
  // Real: the monotonic clock at machine time 0. Paced: the input's own
  // clock (input_ns) at machine time 0.
  int64_t real_start_ns = 0;
  // Set by a port access, cleared by the next call that needs fresh time:
  // one clock read per poll serves both the line source and the tick check.
  bool fresh = false;
  // Real: when a machine call other than a port access last read the clock
  // (the program did something else than polling: drawing, a pause, a key
  // read, the start of a gate).
  int64_t called_ns = INT64_MIN;
  // Paced only. Real time as the input tells it, in ns from any origin:
  // the monotonic clock, or the sample clock of a capture.
  int64_t (*input_ns)() = nullptr;
  // The machine time at which real time is looked at next (kNever when
  // not paced); it is one of the due events.
  int64_t pace_due_ns = INT64_MAX;
  int64_t lag_bound_ns = kDefaultLagBoundNs;
  // Told of each skip ahead: machine time went from from_ns to to_ns at
  // once (ClockOnSkip).
  void (*on_skip)(int64_t from_ns, int64_t to_ns) = nullptr;
};
extern ClockState Clock;

// Machine time as last seen at a due event, and the clock's kind, for other
// threads (a presenter shows the clock, and the poll rate as status reads
// per machine second).
extern std::atomic<int64_t> PublishedNowNs;
extern std::atomic<ClockKind> PublishedClockKind;

void ClockUseVirtual(int64_t port_cost_ns);
void ClockUseReal();
// input_ns null: the monotonic clock. Machine time starts at 0 and from
// then on stays at or behind input_ns() - its value now.
void ClockUsePaced(int64_t port_cost_ns, int64_t lag_bound_ns, int64_t (*input_ns)() = nullptr);
// From here on the real clock, machine time going on from where it is (the
// program turned out to need the PC's own polling speed).
void ClockSwitchToReal();
void ClockOnSkip(void (*on_skip)(int64_t from_ns, int64_t to_ns));
int64_t RealMonotonicNs();
const char* ClockName(ClockKind kind);

// Paced time at a due event: sleep while ahead of real time, skip ahead when
// more than the lag bound behind. Counter's thread, from ServiceEvents.
void ClockPace(int64_t now_ns);
// Paced time takes up real time at once, without a skip: the machine was
// held on purpose (a command ran in the foreground).
void ClockCatchUp();
// The machine was stopped on purpose for held_ns of real time (a finished
// recording's last reading kept on the screen): machine time goes on from
// where it stood, as if that time had not passed, on every clock.
void ClockResumeAfterHold(int64_t held_ns);

// The time of the current machine call. Port accesses always read the clock;
// other calls advance virtual time by a small constant.
inline int64_t ClockForPort() {
  if (Clock.virtual_time) return Clock.now_ns += Clock.port_cost_ns;
  Clock.fresh = true;
  return Clock.now_ns = RealMonotonicNs() - Clock.real_start_ns;
}
inline int64_t ClockForCall() {
  if (Clock.virtual_time) return Clock.now_ns += kCallCostNs;
  if (Clock.fresh) {
    Clock.fresh = false;
    return Clock.now_ns;
  }
  return Clock.called_ns = Clock.now_ns = RealMonotonicNs() - Clock.real_start_ns;
}
// Virtual time spent without a clock read (drawing); real time needs nothing.
inline void ClockSpend(int64_t ns) {
  if (Clock.virtual_time) Clock.now_ns += ns;
}
inline int64_t Now() { return Clock.now_ns; }
// Machine time runs on to at least t_ns: virtual (and paced) time is set
// forward, real time is waited for by reading the clock (a busy wait, as a
// PC's delay loop is).
inline void ClockRunTo(int64_t t_ns) {
  if (Clock.virtual_time) {
    if (Clock.now_ns < t_ns) Clock.now_ns = t_ns;
    return;
  }
  while ((Clock.now_ns = RealMonotonicNs() - Clock.real_start_ns) < t_ns) {
  }
}

}  // namespace pc
