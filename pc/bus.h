// The I/O port bus. Each device claims its addresses with read and write
// handlers; an unclaimed address reads FFh and drops writes (an empty ISA bus).
#pragma once
#include <cstdint>

namespace pc {

struct PortHandler {
  uint8_t (*read)(uint16_t port, int64_t now_ns);
  void (*write)(uint16_t port, uint8_t value, int64_t now_ns);
};

constexpr uint8_t kEmptyBus = 0xFF;

void BusReset();
// Returns false when one of the addresses is already claimed.
bool BusClaim(uint16_t first, uint16_t count, const PortHandler* handler);
void BusRelease(uint16_t first, uint16_t count);
bool BusClaimed(uint16_t port);

// Host side: told of an access to an address no device has claimed, before
// it reads FFh or is dropped; it may claim the address, and the access then
// goes to the new owner. Null for none; BusReset clears it.
using UnclaimedAccess = void (*)(uint16_t port);
void BusOnUnclaimed(UnclaimedAccess handler);

// Port reads since power-on (the counter's thread): what tells a program
// at work from one waiting for a key.
extern uint64_t BusPortReads;

uint8_t Inb(uint16_t port);
void Outb(uint16_t port, uint8_t value);

}  // namespace pc
