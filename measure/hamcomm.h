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

// Machine times of the first and last edge counted in the last gate after
// its first poll, and how many such edges; a reciprocal reading comes from
// these. A source that knows when DSR fell gives the edge's own time, else
// the time of the status read that saw it stands for it.
struct EdgeTiming {
  int64_t first_ns;
  int64_t last_ns;
  int32_t edges;
};
extern EdgeTiming LastGateTiming;

// A probe for the benchmarks, null in the program: called with true when a
// gate opens (after its key read) and with false after its last poll.
extern void (*GateProbe)(bool gate_starts);
