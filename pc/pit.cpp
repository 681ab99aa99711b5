#include "pc/pit.h"

#include "pc/bus.h"
#include "pc/cpu.h"
#include "pc/vectors.h"

namespace pc {

PitState Pit;
PicState Pic;

namespace {

// Command byte: bits 7-6 channel, 5-4 access (3 = low then high byte),
// 3-1 mode, 0 BCD. Only channel 0 with low/high access is modelled.
constexpr uint8_t kChannelMask = 0xC0;
constexpr uint8_t kAccessMask = 0x30;
constexpr uint8_t kAccessLowHigh = 0x30;

// The first whole nanosecond at or after t (t is never negative): the
// library's ceil is a call on the tick's path.
int64_t WholeNsFrom(double t_ns) {
  const int64_t whole = static_cast<int64_t>(t_ns);
  return static_cast<double>(whole) < t_ns ? whole + 1 : whole;
}

void ScheduleFrom(double start_ns) {
  Pit.next_due_exact = start_ns + PitPeriodNs();
  Pit.next_due_ns = WholeNsFrom(Pit.next_due_exact);
}

void LoadCount(uint32_t count, int64_t now_ns, bool restart) {
  if (restart) {
    Pit.count = count;
    Pit.pending = false;
    ScheduleFrom(static_cast<double>(now_ns));
  } else {
    Pit.pending_count = count;
    Pit.pending = true;
  }
}

void PitWrite(uint16_t port, uint8_t value, int64_t now_ns) {
  if (port == kPitCommandPort) {
    if ((value & kChannelMask) != 0) return;
    Pit.last_command = value;
    Pit.command_written = true;
    if ((value & kAccessMask) == kAccessLowHigh) Pit.low_byte_next = true;
    return;
  }
  if (port != kPitChannel0Port) return;
  if (Pit.low_byte_next) {
    Pit.latch_low = value;
    Pit.low_byte_next = false;
    return;
  }
  Pit.low_byte_next = true;
  uint32_t count = Pit.latch_low | (static_cast<uint32_t>(value) << 8);
  if (count == 0) count = 65536;
  // In mode 2 a new count written while counting takes effect only when the
  // old one runs out; after a command byte the channel starts afresh.
  LoadCount(count, now_ns, Pit.command_written);
  Pit.command_written = false;
  RecomputeNextEvent();
}

void PicWrite(uint16_t, uint8_t value, int64_t) {
  if (value == kPicEoi) Pic.irq0_in_service = false;
}

// The command port is write-only: a read sees the empty bus (FFh), and FFh
// written back is a read-back command, which changes nothing here.
const PortHandler kPitPorts{nullptr, PitWrite};
const PortHandler kPicPorts{nullptr, PicWrite};

}  // namespace

double PitPeriodNs() {
  if (Pit.period_of != Pit.count) {
    Pit.period_of = Pit.count;
    Pit.period_ns = Pit.count * 1e9 / kPitInputHz;
  }
  return Pit.period_ns;
}

void PitReset() {
  Pit = PitState{};
  Pic = PicState{};
  ScheduleFrom(0);
  BusClaim(kPitChannel0Port, 4, &kPitPorts);
  BusClaim(kPicCommandPort, 2, &kPicPorts);
}

void PitDeliverDue(int64_t now_ns) {
  while (now_ns >= Pit.next_due_ns && !Pic.irq0_in_service) {
    if (Pit.pending) {
      Pit.count = Pit.pending_count;
      Pit.pending = false;
    }
    Pit.next_due_exact += PitPeriodNs();
    Pit.next_due_ns = WholeNsFrom(Pit.next_due_exact);
    Pic.irq0_in_service = true;
    // The handler's own port accesses then find this tick no longer due.
    RecomputeNextEvent();
    Isr handler = DosGetVector(kTimerVector);
    bool was_enabled = Cpu.interrupts_enabled;
    Cpu.interrupts_enabled = false;
    if (handler) handler();
    Cpu.interrupts_enabled = was_enabled;
  }
}

}  // namespace pc
