// The hand-over between the counter's thread and the SCPI server's, in both
// directions, without either ever waiting for the other:
// - each reading the log gets goes into a ring of fixed size (one writer,
//   one reader), stamped with what the counter has done of the server's
//   requests, and an eventfd wakes the server;
// - the server's newest request (a reading to start, a precision step to go
//   to) is published through a triple buffer, which the counter's thread
//   looks at once per reading, between gates.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "host/readings/readings.h"
#include "pc/handover.h"

constexpr int kCounterSteps = 5;

// What the server asks of the counter: the newest one holds.
struct RemoteRequest {
  uint64_t number = 0;       // grows by one per request of any kind
  uint64_t step_request = 0; // the number of the newest request to change the step
  int step = 0;              // the precision step it asks for
};

// One reading as the server gets it.
struct CounterEntry {
  ReadingSnapshot reading;
  // The newest request the counter's thread had taken when this reading
  // ended: a reading asked for with that number is the next full gate.
  uint64_t request_taken = 0;
  // The newest step request carried out (the counter is at its step).
  uint64_t step_done = 0;
  int step = 0;                       // the precision step in use
  int gate_ticks = 0;                 // the gate in use
  int step_gate_ticks[kCounterSteps] = {};  // each step's gate
};

constexpr size_t kCounterRingSize = 8192;

struct CounterLink {
  std::unique_ptr<CounterEntry[]> ring{new CounterEntry[kCounterRingSize]};
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> read{0};
  // Readings that found the ring full (the server fell that far behind).
  std::atomic<uint64_t> dropped{0};
  pc::TripleBuffer<RemoteRequest> requests;
  RemoteRequest last_request;     // the server's: the newest it made
  // Counter's thread: what it has taken and done.
  uint64_t request_taken = 0;
  uint64_t step_done = 0;
  int wake_fd = -1;               // an eventfd; -1 for none (tests)
};

// Counter's thread, once per reading the log gets (between gates): takes the
// newest request, presses the space bar once where a step change is asked
// for (as a person would, so the keys stay the counter's own way to change
// it), and hands the reading on. Never waits; a full ring drops the reading
// and counts it.
void LinkReading(CounterLink* link, const ReadingSnapshot& reading);

// Server's thread: the oldest reading not yet taken; false when none.
bool LinkTake(CounterLink* link, CounterEntry* entry);
// Server's thread: a new request, numbered; returns its number.
uint64_t LinkRequest(CounterLink* link, bool change_step, int step);
