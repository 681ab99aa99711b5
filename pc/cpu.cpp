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

void SetHostEvent(int64_t (*fn)(int64_t now_ns), int64_t first_due_ns) {
  Cpu.host_event = fn;
  Cpu.next_host_event_ns = fn ? first_due_ns : kNever;
  RecomputeNextEvent();
}

void RequestAbort(int status) {
  Cpu.abort_status.store(status);
  Cpu.next_event_ns.store(0);
}

}  // namespace pc
