// The command table behind the instrument (scpi_instrument.cpp runs it): each
// row a header as the manual writes it, whether it is the query form, and
// what it does.
#pragma once
#include <string>
#include <vector>

#include "host/remote/scpi_instrument.h"
#include "host/remote/scpi_tree.h"

// Done: the unit is over. Wait: it waits for the counter and is run again,
// from the client's phase, after the next reading.
enum class ScpiOutcome { Done, Wait };

struct ScpiCall {
  ScpiInstrument* instrument;
  ScpiClient* client;
  const ScpiUnit& unit;
};

using ScpiHandler = ScpiOutcome (*)(ScpiCall& call);

struct ScpiCommand {
  const char* header;
  bool query;
  ScpiHandler run;
  ScpiHeaderPattern pattern;   // parsed from header once
};

const std::vector<ScpiCommand>& ScpiCommandTable();

// An error into the client's queue and its class into its *ESR? bits.
void ScpiError(ScpiClient* client, int error);
// One answer of the line, after those before it (joined by ';').
void ScpiAnswer(ScpiClient* client, const std::string& text);
// Whether the client's own work is done: a reading it started is in, and the
// counter is at the step it asked for.
bool ScpiOperationsDone(const ScpiInstrument& instrument, const ScpiClient& client);
