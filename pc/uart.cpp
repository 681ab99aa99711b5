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

// The lines stay as they are from the read before this one to now, as the
// source said.
bool KnownSteady(int64_t now_ns) {
  return now_ns < Uart.steady_until_ns && Uart.last_status_read_ns >= Uart.steady_from_ns && Clock.virtual_time;
}

// No line changes in (from, to]: the steady stretch grows to it, or starts
// at from.
void SteadyTo(int64_t from_ns, int64_t to_ns, uint8_t lines) {
  if (from_ns < Uart.steady_from_ns || from_ns >= Uart.steady_until_ns) {
    Uart.steady_from_ns = from_ns;
    Uart.steady_lines = lines;
  }
  Uart.steady_until_ns = std::max(Uart.steady_until_ns, to_ns + 1);
}

// What the source can tell of the lines after a read it answered; nothing
// is learnt on the plain path or on the real clock.
void LearnSteady(int64_t now_ns, uint8_t lines) {
  Uart.steady_until_ns = INT64_MIN;
  if (!Cpu.take_steady_reads || !Clock.virtual_time || !Uart.source->steady_until) return;
  Uart.steady_from_ns = now_ns;
  Uart.steady_lines = lines;
  Uart.steady_until_ns = Uart.source->steady_until(now_ns);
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
void TakeSteadyReads(int64_t now_ns, uint8_t lines) {
  if (!Cpu.take_steady_reads || !Clock.virtual_time || !Uart.source->next_change || !OnlyTheTickReadSince(now_ns))
    return;
  const int64_t period_ns = now_ns - Uart.read_end_ns;
  if (Uart.on_gap && period_ns > Uart.gap_watch_ns) return;
  const int64_t due_ns = Cpu.next_event_ns.load(std::memory_order_relaxed);
  int64_t reads = ReadsBefore(due_ns, now_ns, period_ns);
  if (reads < 1) return;
  const int64_t last_ns = now_ns + reads * period_ns;
  const bool known = last_ns < Uart.steady_until_ns;
  const int64_t change_ns = known ? INT64_MAX : Uart.source->next_change(now_ns, last_ns);
  if (change_ns == INT64_MAX) SteadyTo(now_ns, last_ns, lines);
  Uart.latest_read_unseen = Uart.latest_read_unseen || known;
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

void SetHamCommSource(const LineSource* source) {
  Uart.source = source;
  Uart.steady_until_ns = INT64_MIN;
  Uart.latest_read_unseen = false;
}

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
  const bool steady = KnownSteady(now_ns);
  // The read before, where the source was not asked, is shown to it first:
  // one that keeps where its reads are goes on from there.
  if (!steady && Uart.latest_read_unseen) Uart.source->lines_at(Uart.last_status_read_ns);
  Uart.latest_read_unseen = steady;
  uint8_t lines = steady ? Uart.steady_lines : Uart.source->lines_at(now_ns) & kMsrLines;
  uint8_t changed = steady ? 0 : Uart.source->changed_between(Uart.last_status_read_ns, now_ns) & kMsrLines;
  if (!steady) LearnSteady(now_ns, lines);
  Uart.previous_status_read_ns = Uart.last_status_read_ns;
  Uart.last_status_read_ns = now_ns;
  const int64_t since_ns = Uart.previous_status_read_ns > Clock.called_ns ? Uart.previous_status_read_ns : Clock.called_ns;
  if (Clock.called_ns > Uart.previous_status_read_ns) Uart.polling_since_ns = now_ns;
  if (now_ns - since_ns > Uart.gap_watch_ns && Uart.on_gap) Uart.on_gap(since_ns, now_ns);
  if (Uart.gone) return kEmptyBus;
  uint8_t deltas = changed >> 4;
  // TERI reports only the trailing edge of RI.
  if (lines & kMsrRi) deltas &= ~kMsrTeri;
  if (changed == 0) TakeSteadyReads(now_ns, lines);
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
