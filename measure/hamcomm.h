// The HamComm interface on the serial port: switching it on and off, the
// gated count of DSR falling edges, and the pause after each result.
#pragma once
#include <cstdint>

#include "pc/uart.h"

enum class CounterKind { Integer, Single };

void SwitchInterfaceOn();
void SwitchInterfaceOff();
void CountGate(CounterKind kind);
void PaceDelay();

// 1 when the status read shows DSR changed and now off, else 0.
inline int EdgeValue(uint8_t status) {
  return (status & (pc::kMsrDsr | pc::kMsrDdsr)) == pc::kMsrDdsr ? 1 : 0;
}

// A probe for the benchmarks, null in the program: called with true when a
// gate opens (after its key read) and with false after its last poll.
extern void (*GateProbe)(bool gate_starts);
