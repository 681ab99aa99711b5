#include "pc/clock.h"

#include <chrono>

namespace pc {

ClockState Clock;

int64_t RealMonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ClockUseVirtual(int64_t port_cost_ns) {
  Clock = ClockState{};
  Clock.virtual_time = true;
  Clock.port_cost_ns = port_cost_ns > 0 ? port_cost_ns : kDefaultPortCostNs;
}

void ClockUseReal() {
  Clock = ClockState{};
  Clock.virtual_time = false;
  Clock.real_start_ns = RealMonotonicNs();
}

}  // namespace pc
