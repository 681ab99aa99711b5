#include "pc/uart.h"

#include <algorithm>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/cpu.h"

namespace pc {

UartState Uart;

namespace {

constexpr uint16_t kUartPorts = 8;

uint8_t UartRead(uint16_t port, int64_t now_ns) {
  switch (port - Uart.base) {
    case kUartMcr: return Uart.mcr;
    case kUartMsr: return UartStatus(now_ns);
    default: return 0;
  }
}

void UartWrite(uint16_t port, uint8_t value, int64_t) {
  if (port - Uart.base != kUartMcr) return;
  Uart.mcr = value & 0x1F;
  if (Uart.source && Uart.source->on_mcr) Uart.source->on_mcr(Uart.mcr);
}

const PortHandler kUartHandler{UartRead, UartWrite};

// The reads a period apart after now that come before limit: the whole
// periods in (limit - 1 - now), found with the period's reciprocal and a
// correction, as a division costs more than the rest of a read.
int64_t ReadsBefore(int64_t limit_ns, int64_t now_ns, int64_t period_ns) {
  constexpr int64_t kLongest = int64_t{1} << 50;  // exact in a double
  if (limit_ns <= now_ns) return 0;
  const int64_t span = std::min(limit_ns - 1 - now_ns, kLongest);
  if (Uart.period_of != period_ns) {
    Uart.period_of = period_ns;
    Uart.per_period = 1.0 / static_cast<double>(period_ns);
  }
  int64_t reads = static_cast<int64_t>(static_cast<double>(span) * Uart.per_period);
  while (reads > 0 && reads * period_ns > span) --reads;
  while ((reads + 1) * period_ns <= span) ++reads;
  return reads;
}

// Since the read before this one the program read the tick count and did
// nothing else: one Cli, one Sti, this read, nothing serviced between.
bool OnlyTheTickReadSince(int64_t now_ns) {
  return Cpu.cli_ns == Uart.read_end_ns + kCallCostNs && Cpu.sti_ns == Cpu.cli_ns + kCallCostNs &&
         now_ns == Cpu.sti_ns + Clock.port_cost_ns && Cpu.services == Uart.read_services;
}

// A loop that reads the status register and between two reads only the
// tick count reads the same again and again while the lines and the count
// stay as they are. After a read that shows no change, the reads it would
// make before the next due event (a tick among them) or the next change of
// a line would all show what this one showed: they are taken at once, with
// machine time, the status reads and the bus's reads moving on as they
// would have, and the program goes on from the last of them. A loop that
// ends on the tick count or on the lines, as the gate does, cannot tell.
void TakeSteadyReads(int64_t now_ns) {
  if (!Cpu.take_steady_reads || !Clock.virtual_time || !Uart.source->next_change || !OnlyTheTickReadSince(now_ns))
    return;
  const int64_t period_ns = now_ns - Uart.read_end_ns;
  if (Uart.on_gap && period_ns > Uart.gap_watch_ns) return;
  const int64_t due_ns = Cpu.next_event_ns.load(std::memory_order_relaxed);
  int64_t reads = ReadsBefore(due_ns, now_ns, period_ns);
  if (reads < 1) return;
  const int64_t change_ns = Uart.source->next_change(now_ns, now_ns + reads * period_ns);
  if (change_ns != INT64_MAX) reads = std::min(reads, ReadsBefore(change_ns, now_ns, period_ns));
  if (reads < 1) return;
  Uart.status_reads.Raise(static_cast<uint64_t>(reads));
  BusPortReads += static_cast<uint64_t>(reads);
  Uart.previous_status_read_ns = now_ns + (reads - 1) * period_ns;
  Uart.last_status_read_ns = now_ns + reads * period_ns;
  Clock.now_ns = Uart.last_status_read_ns;
  // A source that keeps where its reads are is left where the last of them
  // would leave it: it is there already when no change came by then.
  if (change_ns != INT64_MAX) Uart.source->lines_at(Clock.now_ns);
}

}  // namespace

void UartReset() {
  if (Uart.attached) BusRelease(Uart.base, kUartPorts);
  Uart = UartState{};
}

void UartWatchGaps(int64_t gap_ns, void (*on_gap)(int64_t from_ns, int64_t to_ns)) {
  Uart.gap_watch_ns = on_gap ? gap_ns : INT64_MAX;
  Uart.on_gap = on_gap;
}

void SetHamCommSource(const LineSource* source) { Uart.source = source; }

bool PlugHamComm(uint16_t base) {
  if (Uart.attached) BusRelease(Uart.base, kUartPorts);
  Uart.attached = false;
  if (!Uart.source || base + kUartPorts > 65536) return false;
  if (Uart.source->on_plug && !Uart.source->on_plug(base)) return false;
  if (!BusClaim(base, kUartPorts, &kUartHandler)) return false;
  Uart.base = base;
  Uart.attached = true;
  return true;
}

void UnplugHamComm() {
  if (Uart.attached) BusRelease(Uart.base, kUartPorts);
  Uart.attached = false;
  Uart.gone = true;
}

// Reading the status register clears its delta bits, so a change between two
// reads is seen once; two changes between reads leave the level as it was but
// still set the delta bit, as the chip does.
uint8_t UartStatus(int64_t now_ns) {
  Uart.status_reads.Raise();
  if (!Uart.source) return 0;
  uint8_t lines = Uart.source->lines_at(now_ns) & kMsrLines;
  uint8_t changed = Uart.source->changed_between(Uart.last_status_read_ns, now_ns) & kMsrLines;
  Uart.previous_status_read_ns = Uart.last_status_read_ns;
  Uart.last_status_read_ns = now_ns;
  const int64_t since_ns = Uart.previous_status_read_ns > Clock.called_ns ? Uart.previous_status_read_ns : Clock.called_ns;
  if (Clock.called_ns > Uart.previous_status_read_ns) Uart.polling_since_ns = now_ns;
  if (now_ns - since_ns > Uart.gap_watch_ns && Uart.on_gap) Uart.on_gap(since_ns, now_ns);
  if (Uart.gone) return kEmptyBus;
  uint8_t deltas = changed >> 4;
  // TERI reports only the trailing edge of RI.
  if (lines & kMsrRi) deltas &= ~kMsrTeri;
  if (changed == 0) TakeSteadyReads(now_ns);
  Uart.read_end_ns = Clock.now_ns;
  Uart.read_services = Cpu.services;
  return lines | deltas;
}

int64_t UartFallTime(uint16_t port) {
  if (!Uart.attached || port != Uart.base + kUartMsr) return Now();
  const int64_t read_ns = Uart.last_status_read_ns;
  const LineSource* source = Uart.source;
  if (!source || !source->fall_time || Uart.gone) return read_ns;
  int64_t fell = source->fall_time(Uart.previous_status_read_ns, read_ns);
  return fell > Uart.previous_status_read_ns && fell <= read_ns ? fell : read_ns;
}

}  // namespace pc
