// Machine clock: the one source of "now", in nanoseconds since program start.
// Real: the monotonic clock. Virtual: a counter that each machine call advances
// by a fixed cost, so that every run is exactly repeatable.
#pragma once
#include <cstdint>

namespace pc {

constexpr int64_t kDefaultPortCostNs = 1000;
constexpr int64_t kCallCostNs = 50;

struct ClockState {
  bool virtual_time = true;
  int64_t port_cost_ns = kDefaultPortCostNs;
  int64_t now_ns = 0;
  int64_t real_start_ns = 0;
  // Set by a port access, cleared by the next call that needs fresh time:
  // one clock read per poll serves both the line source and the tick check.
  bool fresh = false;
};
extern ClockState Clock;

void ClockUseVirtual(int64_t port_cost_ns);
void ClockUseReal();
int64_t RealMonotonicNs();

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
  return Clock.now_ns = RealMonotonicNs() - Clock.real_start_ns;
}
// Virtual time spent without a clock read (drawing); real time needs nothing.
inline void ClockSpend(int64_t ns) {
  if (Clock.virtual_time) Clock.now_ns += ns;
}
inline int64_t Now() { return Clock.now_ns; }
// Machine time runs on to at least t_ns: virtual time is set forward, real
// time is waited for by reading the clock (a busy wait, as a PC's delay
// loop is).
inline void ClockRunTo(int64_t t_ns) {
  if (Clock.virtual_time) {
    if (Clock.now_ns < t_ns) Clock.now_ns = t_ns;
    return;
  }
  while ((Clock.now_ns = RealMonotonicNs() - Clock.real_start_ns) < t_ns) {
  }
}

}  // namespace pc
