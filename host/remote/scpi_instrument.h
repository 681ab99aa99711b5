// The counter as a SCPI instrument: what the server keeps of the readings
// (the buffer, the statistics, the status registers) and each client's own
// conversation (its error queue, its place in the command tree, a reading it
// started), and the running of a client's lines. No sockets here: the server
// feeds it lines and the counter's readings, and sends what it answers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/readings/limits.h"
#include "host/readings/statistics.h"
#include "host/remote/counter_link.h"
#include "host/remote/reading_buffer.h"
#include "host/remote/scpi_errors.h"
#include "host/remote/scpi_parse.h"
#include "host/remote/scpi_status.h"

// Readings the buffer holds: at the 50 Hz step's 50 gates a second, more
// than half an hour of them.
constexpr size_t kScpiBufferSize = 100'000;

struct ScpiSetup {
  std::string input;          // what SYST:INP? names
  LimitBand limits;           // the band at the start (--limits) and after *RST
  size_t buffer_size = kScpiBufferSize;
};

// Where a client's line stands. A unit that must wait (for a reading, for
// the counter to reach a step) is run again as things change, from its
// phase; the units after it wait their turn.
struct ScpiClient {
  ScpiErrorQueue errors;
  uint8_t esr = 0;
  uint8_t ese = 0;
  std::vector<ScpiMnemonic> path;   // the current path in the command tree
  std::vector<std::string> units;   // the line under way
  size_t next_unit = 0;
  ScpiUnit unit;                    // the unit under way, parsed
  int phase = 0;                    // how far the unit under way has got
  std::string answers;              // the line's answers so far, joined by ';'
  bool answered = false;
  // A reading this client started (INIT, READ?, MEAS?): the request's
  // number, whether the counter has taken it, and its reading once its next
  // full gate has ended.
  uint64_t trigger = 0;
  bool trigger_taken = false;
  bool trigger_done = false;
  double trigger_hz = 0;
  uint64_t step_request = 0;        // a step change this client waits for
  bool opc_armed = false;           // *OPC: set the bit once all is done
};

struct ScpiInstrument {
  ScpiSetup setup;
  CounterLink* link = nullptr;
  std::vector<ScpiClient*> clients;
  ReadingBuffer buffer;
  bool buffer_overflowed = false;   // -350 told for the overflow under way
  uint64_t dropped_seen = 0;
  ReadingStatistics statistics;
  bool statistics_on = true;
  LimitBand limits;
  ScpiQuestionable questionable;
  // The counter as its newest reading shows it.
  bool facts = false;
  int step = 0;
  int gate_ticks = 0;
  int step_gate_ticks[kCounterSteps] = {};
  uint64_t step_done = 0;
  uint64_t step_request = 0;        // the newest step change asked for
  bool has_full = false;
  ReadingSnapshot newest_full;      // the newest full gate of the counter screen
};

// Made at the start (the buffer and the statistics' rings: nothing is made
// while readings come).
void ScpiStart(ScpiInstrument* instrument, const ScpiSetup& setup, CounterLink* link);
void ScpiAddClient(ScpiInstrument* instrument, ScpiClient* client);
void ScpiRemoveClient(ScpiInstrument* instrument, ScpiClient* client);

// A reading from the counter: into the buffer, the statistics and the
// status registers; the clients' started readings move on.
void ScpiReading(ScpiInstrument* instrument, const CounterEntry& entry);
// Readings the counter could not hand over (the server fell behind).
void ScpiReadingsLost(ScpiInstrument* instrument);

// A new line from a client (without its terminator). Lines are run one at a
// time: the caller gives the next only when ScpiRunLine has finished this.
void ScpiStartLine(ScpiClient* client, const std::string& line);
// Runs the line's units from where they stand: true when the line is done
// (client->answers then holds the answer to send, "" for none), false while
// a unit waits; call again after each reading.
bool ScpiRunLine(ScpiInstrument* instrument, ScpiClient* client);
// Whether the client has a line under way.
bool ScpiLineUnderWay(const ScpiClient& client);
// *OPC's bit for clients whose work is done; after each reading.
void ScpiCheckOperations(ScpiInstrument* instrument);

// A reading in SCPI's number format (NR3, 15 digits): +1.00000000000000E+03;
// a gate without a reading is SCPI's not-a-number, +9.91000000000000E+37.
std::string ScpiNumber(double value);
constexpr double kScpiNotANumber = 9.91e37;
// The precise reading of a gate: the corrected one where a reference is
// tracked, else the reciprocal reading; kScpiNotANumber without one.
double ScpiReadingHz(const ReadingSnapshot& r);
