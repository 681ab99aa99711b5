// The processor's interrupt flag and the one place where due events are
// serviced: IRQ0 from the PIT, host events (scripted keys, snapshots), the
// paced clock's look at real time and a host's request to end the run. A due check costs one compare when nothing
// is due.
#pragma once
#include <atomic>
#include <cstdint>

#include "pc/clock.h"

namespace pc {

constexpr int64_t kNever = INT64_MAX;

struct CpuState {
  bool interrupts_enabled = true;
  // min(next IRQ0, next host event); 0 when the host asks the run to end.
  std::atomic<int64_t> next_event_ns{kNever};
  int64_t next_host_event_ns = kNever;
  std::atomic<int> abort_status{0};
  int64_t (*host_event)(int64_t now_ns) = nullptr;  // returns its next due time
  // Virtual time: the reads of a loop that would see what the latest one
  // saw are taken at once (a polling loop's status reads, UartStatus; a
  // pause's tick reads, Sti). Off: one by one.
  bool take_steady_reads = true;
  // The machine times the latest Cli and Sti ended at, and how often due
  // events have been serviced: a status read tells from them that the
  // program did nothing since the read before it but read the tick count.
  int64_t cli_ns = INT64_MIN;
  int64_t sti_ns = INT64_MIN;
  uint64_t services = 0;
  // Tick reads in a row (Cli, the count, Sti), each right after the Sti
  // before it, which serviced nothing: each read the same count.
  int tick_reads_in_a_row = 0;
};
extern CpuState Cpu;

// Thrown by DOS terminate: the program ends with this status.
struct ProgramEnd {
  int status;
};

void ServiceEvents(int64_t now_ns);
inline void CheckEvents(int64_t now_ns) {
  if (now_ns >= Cpu.next_event_ns.load(std::memory_order_relaxed)) ServiceEvents(now_ns);
}
void RecomputeNextEvent();

// Inline: the counting loop's tick read brackets its copy with these.
inline void Cli() {
  ClockSpend(kCallCostNs);
  Cpu.cli_ns = Clock.now_ns;
  Cpu.interrupts_enabled = false;
}
// A loop that only reads the tick count (a pause) reads the same count
// until the next due event: those reads are taken at once (cpu.cpp), once
// five in a row have read the same count, which a few tick reads one
// after another outside a loop (a count set, then read) never do.
constexpr int kTickReadsBeforeSkip = 4;
void TakeSteadyTickReads(int64_t now_ns);
inline void Sti() {
  Cpu.interrupts_enabled = true;
  int64_t now = ClockForCall();
  if (Cpu.cli_ns == Cpu.sti_ns + kCallCostNs && now == Cpu.cli_ns + kCallCostNs) {
    if (++Cpu.tick_reads_in_a_row >= kTickReadsBeforeSkip) TakeSteadyTickReads(now);
    now = Clock.now_ns;
  } else {
    Cpu.tick_reads_in_a_row = 0;
  }
  Cpu.sti_ns = now;
  const uint64_t services = Cpu.services;
  CheckEvents(now);
  // The count read before this Sti may have changed in it.
  if (Cpu.services != services) Cpu.tick_reads_in_a_row = 0;
}

// Host side: a callback run on the counter's thread at machine times.
void SetHostEvent(int64_t (*fn)(int64_t now_ns), int64_t first_due_ns);
// Host side, any thread: end the run at the next machine call.
void RequestAbort(int status);

}  // namespace pc
