#include "pc/cpu.h"

#include <algorithm>

#include "pc/clock.h"
#include "pc/pit.h"

namespace pc {

CpuState Cpu;

void RecomputeNextEvent() {
  int64_t next = std::min({Pit.next_due_ns, Cpu.next_host_event_ns, Clock.pace_due_ns});
  Cpu.next_event_ns.store(next, std::memory_order_relaxed);
  // A request that raced with the store above must not be lost.
  if (Cpu.abort_status.load() != 0) Cpu.next_event_ns.store(0);
}

void ServiceEvents(int64_t now_ns) {
  ++Cpu.services;
  int status = Cpu.abort_status.load();
  if (status != 0) throw ProgramEnd{status};
  if (Cpu.host_event && now_ns >= Cpu.next_host_event_ns) {
    Cpu.next_host_event_ns = kNever;
    Cpu.next_host_event_ns = Cpu.host_event(now_ns);
  }
  if (Cpu.interrupts_enabled) PitDeliverDue(now_ns);
  ClockPace(now_ns);
  RecomputeNextEvent();
}

// Tick reads in a row, each right after the Sti before it with nothing
// serviced there, read the same count, and the loop went on after them: it
// goes on after each of the reads it would make before the next due event,
// which are taken at once. The program goes on from the last of them (its
// Cli, its Sti). A loop that ends on the count cannot tell.
void TakeSteadyTickReads(int64_t now_ns) {
  if (!Cpu.take_steady_reads || !Clock.virtual_time) return;
  constexpr int64_t kTickReadNs = 2 * kCallCostNs;
  const int64_t due_ns = Cpu.next_event_ns.load(std::memory_order_relaxed);
  if (due_ns <= now_ns) return;
  const int64_t reads = (due_ns - 1 - now_ns) / kTickReadNs;
  if (reads < 1) return;
  Clock.now_ns = now_ns + reads * kTickReadNs;
  Cpu.cli_ns = Clock.now_ns - kCallCostNs;
}

void SetHostEvent(int64_t (*fn)(int64_t now_ns), int64_t first_due_ns) {
  Cpu.host_event = fn;
  Cpu.next_host_event_ns = fn ? first_due_ns : kNever;
  RecomputeNextEvent();
}

void RequestAbort(int status) {
  // Status goes first: a recompute that overwrites the 0 below then still sees it and restores the
  // 0.
  Cpu.abort_status.store(status);
  Cpu.next_event_ns.store(0);
}

}  // namespace pc
