#include "pc/uart.h"

#include "pc/bus.h"
#include "pc/clock.h"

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
