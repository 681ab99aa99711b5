#include "measure/hamcomm.h"

#include "display/screen.h"
#include "pc/machine.h"
#include "records/gate_record.h"
#include "records/loop_state.h"
#include "records/settings.h"
#include "records/tick_timer.h"

void (*GateProbe)(bool gate_starts) = nullptr;

namespace {
constexpr uint8_t kInterfaceOn = pc::kMcrDtr;
constexpr uint8_t kInterfaceOff = 0x00;
constexpr int32_t kPaceTicks = 5;
}  // namespace

void SwitchInterfaceOn() {
  Settings.PTTadres = Settings.PortBase + pc::kUartMcr;
  Settings.HamcomAddress = Settings.PortBase + pc::kUartMsr;
  pc::Outb(Settings.PTTadres, kInterfaceOn);
}

void SwitchInterfaceOff() { pc::Outb(Settings.PTTadres, kInterfaceOff); }

namespace {

// One status read, one addition, one tick read and one compare per poll; the
// times of the first and last counted edge are kept for a reciprocal reading.
// The first poll's edge may have fallen at any time since the last read
// (during the pause before the gate), so its time is not the edge's: the
// reciprocal reading starts at the first edge after it.
template <typename Counter>
Counter CountEdges(uint16_t address, int32_t limit, bool key_waiting) {
  Counter counter = static_cast<Counter>(EdgeValue(pc::Inb(address)));
  int32_t timed_edges = 0;
  int64_t first_ns = 0;
  int64_t last_ns = 0;
  while (GetTicks() <= limit && !key_waiting) {
    int edge = EdgeValue(pc::Inb(address));
    counter += static_cast<Counter>(edge);
    if (edge) {
      last_ns = pc::UartFallTime(address);
      if (timed_edges++ == 0) first_ns = last_ns;
    }
  }
  LastGate.timing = EdgeTiming{first_ns, last_ns, timed_edges};
  return counter;
}

}  // namespace

// The keyboard is read once, before the gate; a waiting key ends the gate
// after its first poll.
void CountGate(CounterKind kind) {
  ReadKey(CurrentKey);
  if (GateProbe) GateProbe(true);
  SetTicks(0);
  const bool key_waiting = !CurrentKey.empty();
  LastGate.ended_by_key = key_waiting;
  LastGate.ticks = Settings.Scans;
  if (kind == CounterKind::Single) {
    EdgeSum = 0.0f;
    EdgeSum = CountEdges<float>(Settings.HamcomAddress, Settings.Scans, key_waiting);
  } else {
    EdgeCount = 0;
    EdgeCount = CountEdges<int32_t>(Settings.HamcomAddress, Settings.Scans, key_waiting);
  }
  if (GateProbe) GateProbe(false);
}

void PaceDelay() {
  SetTicks(0);
  while (GetTicks() <= kPaceTicks) {
  }
}
