#include "pc/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "pc/cpu.h"

namespace pc {

ClockState Clock;
std::atomic<int64_t> PublishedNowNs{0};
std::atomic<ClockKind> PublishedClockKind{ClockKind::Virtual};

namespace {

// Real time is looked at once per this much machine time: seldom enough to
// cost the gate loop nothing (one clock read in thousands of polls).
constexpr int64_t kLookStepNs = 500'000;
// Ahead of real time, the machine sleeps until real time is this far past
// it: a wake-up costs some microseconds of system time, so they come a few
// hundred times a second, not thousands; the screen and the keys still keep
// to real time within a few milliseconds.
constexpr int64_t kSleepStepNs = 4'000'000;
// A sleep is cut into pieces this long, so that a request to end the run
// is seen soon.
constexpr int64_t kSleepPieceNs = 10'000'000;

int64_t InputElapsedNs() {
  return (Clock.input_ns ? Clock.input_ns() : RealMonotonicNs()) - Clock.real_start_ns;
}

}  // namespace

int64_t RealMonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ClockUseVirtual(int64_t port_cost_ns) {
  Clock = ClockState{};
  Clock.kind = ClockKind::Virtual;
  PublishedClockKind.store(ClockKind::Virtual, std::memory_order_relaxed);
  Clock.virtual_time = true;
  Clock.port_cost_ns = port_cost_ns > 0 ? port_cost_ns : kDefaultPortCostNs;
  PublishedNowNs.store(0, std::memory_order_relaxed);
}

void ClockUseReal() {
  Clock = ClockState{};
  Clock.kind = ClockKind::Real;
  PublishedClockKind.store(ClockKind::Real, std::memory_order_relaxed);
  Clock.virtual_time = false;
  Clock.real_start_ns = RealMonotonicNs();
  PublishedNowNs.store(0, std::memory_order_relaxed);
}

void ClockUsePaced(int64_t port_cost_ns, int64_t lag_bound_ns, int64_t (*input_ns)()) {
  ClockUseVirtual(port_cost_ns);
  Clock.kind = ClockKind::Paced;
  PublishedClockKind.store(ClockKind::Paced, std::memory_order_relaxed);
  Clock.input_ns = input_ns;
  Clock.real_start_ns = input_ns ? input_ns() : RealMonotonicNs();
  Clock.lag_bound_ns = lag_bound_ns > 0 ? lag_bound_ns : kDefaultLagBoundNs;
  Clock.pace_due_ns = kLookStepNs;
  RecomputeNextEvent();
}

void ClockOnSkip(void (*on_skip)(int64_t from_ns, int64_t to_ns)) { Clock.on_skip = on_skip; }

void ClockSwitchToReal() {
  if (Clock.kind == ClockKind::Real) return;
  const int64_t now = Clock.now_ns;
  ClockUseReal();
  Clock.real_start_ns -= now;
  Clock.now_ns = now;
  PublishedNowNs.store(now, std::memory_order_relaxed);
  RecomputeNextEvent();
}

const char* ClockName(ClockKind kind) {
  switch (kind) {
    case ClockKind::Virtual: return "virtual";
    case ClockKind::Real: return "real";
    case ClockKind::Paced: return "paced";
  }
  return "";
}

// Ahead: sleep until real time has passed machine time by a sleep step, so
// that machine time never runs ahead of it. Behind: run on at full speed;
// past the lag bound, skip ahead to real time and say so.
void ClockPace(int64_t now_ns) {
  PublishedNowNs.store(now_ns, std::memory_order_relaxed);
  if (Clock.kind != ClockKind::Paced || now_ns < Clock.pace_due_ns) return;
  int64_t real_ns = InputElapsedNs();
  if (real_ns < now_ns + kLookStepNs) {
    const int64_t wake_ns = now_ns + kSleepStepNs;
    while (real_ns < wake_ns && Cpu.abort_status.load(std::memory_order_relaxed) == 0) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(wake_ns - real_ns, kSleepPieceNs)));
      real_ns = InputElapsedNs();
    }
  } else if (real_ns - now_ns > Clock.lag_bound_ns) {
    Clock.now_ns = real_ns;
    if (Clock.on_skip) Clock.on_skip(now_ns, real_ns);
  }
  Clock.pace_due_ns = Clock.now_ns + kLookStepNs;
}

void ClockResumeAfterHold(int64_t held_ns) {
  if (Clock.kind != ClockKind::Virtual) Clock.real_start_ns += held_ns;
}

void ClockCatchUp() {
  if (Clock.kind != ClockKind::Paced) return;
  Clock.now_ns = std::max(Clock.now_ns, InputElapsedNs());
  Clock.pace_due_ns = Clock.now_ns + kLookStepNs;
  RecomputeNextEvent();
}

}  // namespace pc
