// The counter's record of its last gate, for the host: CountGate fills it
// as the gate ends, each reading hands a copy of it over (ReadingReport),
// and the views say in it whether the counter is counting.
#pragma once
#include <cstdint>

// Machine times of the first and last edge counted in the gate after its
// first poll, and how many such edges; a reciprocal reading comes from
// these. A source that knows when DSR fell gives the edge's own time, else
// the time of the status read that saw it stands for it.
struct EdgeTiming {
  int64_t first_ns = 0;
  int64_t last_ns = 0;
  int32_t edges = 0;
};

struct GateRecord {
  EdgeTiming timing;
  // A waiting key ended the gate after its first poll.
  bool ended_by_key = false;
  // The gate's length in ticks: Scans as it ran.
  int32_t ticks = 0;
  // A counting loop runs (the counter screen or the scope chart, between
  // their gates too); not a hold, a view, the manual or the test mode,
  // which have no gate to lose.
  bool counting = false;
};
extern GateRecord LastGate;
