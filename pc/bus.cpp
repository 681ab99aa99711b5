#include "pc/bus.h"

#include "pc/clock.h"
#include "pc/cpu.h"

namespace pc {

namespace {
constexpr int kPorts = 65536;
const PortHandler* port_owner[kPorts];
UnclaimedAccess on_unclaimed = nullptr;

const PortHandler* UnclaimedOwner(uint16_t port) {
  if (!on_unclaimed) return nullptr;
  on_unclaimed(port);
  return port_owner[port];
}
}  // namespace

void BusReset() {
  for (auto& owner : port_owner) owner = nullptr;
  on_unclaimed = nullptr;
}

void BusOnUnclaimed(UnclaimedAccess handler) { on_unclaimed = handler; }

bool BusClaim(uint16_t first, uint16_t count, const PortHandler* handler) {
  for (int i = 0; i < count; ++i)
    if (first + i >= kPorts || port_owner[first + i]) return false;
  for (int i = 0; i < count; ++i) port_owner[first + i] = handler;
  return true;
}

void BusRelease(uint16_t first, uint16_t count) {
  for (int i = 0; i < count && first + i < kPorts; ++i) port_owner[first + i] = nullptr;
}

bool BusClaimed(uint16_t port) { return port_owner[port] != nullptr; }

uint64_t BusPortReads = 0;

namespace {
// Due events first, then the read; an unclaimed port is offered to the host.
[[gnu::noinline]] uint8_t InbAt(uint16_t port, int64_t now) {
  CheckEvents(now);
  const PortHandler* owner = port_owner[port];
  if (!owner) owner = UnclaimedOwner(port);
  if (!owner || !owner->read) return kEmptyBus;
  return owner->read(port, now);
}
}  // namespace

// The counting loop's status read under the virtual clock, with nothing due,
// goes straight to its device; everything else takes InbAt.
uint8_t Inb(uint16_t port) {
  ++BusPortReads;
  if (!Clock.virtual_time) return InbAt(port, ClockForPort());
  const int64_t now = Clock.now_ns += Clock.port_cost_ns;
  const PortHandler* owner = port_owner[port];
  if (now >= Cpu.next_event_ns.load(std::memory_order_relaxed) || !owner || !owner->read) return InbAt(port, now);
  return owner->read(port, now);
}

void Outb(uint16_t port, uint8_t value) {
  int64_t now = ClockForPort();
  const PortHandler* owner = port_owner[port];
  if (!owner) owner = UnclaimedOwner(port);
  if (owner && owner->write) owner->write(port, value, now);
  CheckEvents(now);
}

}  // namespace pc
