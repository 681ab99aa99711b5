#include "host/remote/scpi_instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/remote/scpi_commands.h"

namespace {

bool FullMainGate(const ReadingSnapshot& r) { return r.full_gate && r.view == ProgramView::Counter; }

uint16_t QuestionableBits(const ReadingSnapshot& r) {
  uint16_t bits = 0;
  if (!Vouches(r.quality)) bits |= kQuesGateWord;
  if (r.limit == kLimitLow) bits |= kQuesLowerLimit;
  if (r.limit == kLimitHigh) bits |= kQuesUpperLimit;
  return bits;
}

// Readings lost to a full buffer (or a server that fell behind) are told to
// every client once, until readings are taken out again.
void TellOverflow(ScpiInstrument* instrument) {
  if (instrument->buffer_overflowed) return;
  instrument->buffer_overflowed = true;
  for (ScpiClient* client : instrument->clients) ScpiError(client, kScpiQueueOverflow);
}

// A reading this client started is the first full gate that ends after the
// counter took the request: the reading it was taken at does not count.
void MoveTrigger(ScpiClient* client, const CounterEntry& entry) {
  if (client->trigger == 0 || client->trigger_done) return;
  if (!client->trigger_taken) {
    client->trigger_taken = entry.request_taken >= client->trigger;
    return;
  }
  if (!FullMainGate(entry.reading)) return;
  client->trigger_done = true;
  client->trigger_hz = ScpiReadingHz(entry.reading);
}

// Whether a header written relative to the current path (or from the root)
// names a row; the row, with the header as resolved.
const ScpiCommand* Resolve(const ScpiClient& client, const ScpiUnit& unit, std::vector<ScpiMnemonic>* resolved,
                           int* error) {
  const auto& table = ScpiCommandTable();
  auto find = [&](const std::vector<ScpiMnemonic>& header, int* why) -> const ScpiCommand* {
    *why = kScpiUndefinedHeader;
    for (const ScpiCommand& command : table) {
      const int match = MatchScpiHeader(command.pattern, unit.common, header);
      if (match == 0 && command.query == unit.query) return &command;
      if (match == kScpiHeaderSuffixOutOfRange) *why = match;
    }
    return nullptr;
  };
  if (!unit.common && !unit.absolute && !client.path.empty()) {
    std::vector<ScpiMnemonic> relative = client.path;
    relative.insert(relative.end(), unit.path.begin(), unit.path.end());
    int why = 0;
    if (const ScpiCommand* command = find(relative, &why)) {
      *resolved = relative;
      return command;
    }
  }
  *resolved = unit.path;
  return find(unit.path, error);
}

void EndLine(ScpiClient* client) {
  client->units.clear();
  client->next_unit = 0;
  client->phase = 0;
}

}  // namespace

std::string ScpiNumber(double value) {
  if (!std::isfinite(value) || value >= kScpiNotANumber) value = kScpiNotANumber;
  char text[40];
  std::snprintf(text, sizeof text, "%+.14E", value);
  return text;
}

double ScpiReadingHz(const ReadingSnapshot& r) {
  if (r.referenced) return r.has_corrected ? r.corrected_hz : kScpiNotANumber;
  return r.has_hires ? r.hires_hz : kScpiNotANumber;
}

void ScpiStart(ScpiInstrument* instrument, const ScpiSetup& setup, CounterLink* link) {
  instrument->setup = setup;
  instrument->link = link;
  ReadingBufferStart(&instrument->buffer, setup.buffer_size);
  StatisticsStart(&instrument->statistics);
  instrument->limits = setup.limits;
}

void ScpiAddClient(ScpiInstrument* instrument, ScpiClient* client) { instrument->clients.push_back(client); }

void ScpiRemoveClient(ScpiInstrument* instrument, ScpiClient* client) {
  auto& clients = instrument->clients;
  clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

void ScpiReading(ScpiInstrument* instrument, const CounterEntry& entry) {
  ScpiInstrument& in = *instrument;
  in.facts = true;
  in.step = entry.step;
  in.gate_ticks = entry.gate_ticks;
  std::copy(std::begin(entry.step_gate_ticks), std::end(entry.step_gate_ticks), in.step_gate_ticks);
  in.step_done = entry.step_done;
  for (ScpiClient* client : in.clients) MoveTrigger(client, entry);
  const ReadingSnapshot& r = entry.reading;
  if (in.statistics_on) StatisticsReading(&in.statistics, r);
  if (!FullMainGate(r)) return;
  in.has_full = true;
  in.newest_full = r;
  QuestionableReading(&in.questionable, QuestionableBits(r));
  if (!ReadingBufferPush(&in.buffer, ScpiReadingHz(r))) TellOverflow(instrument);
}

void ScpiReadingsLost(ScpiInstrument* instrument) { TellOverflow(instrument); }

void ScpiStartLine(ScpiClient* client, const std::string& line) {
  EndLine(client);
  client->answers.clear();
  client->answered = false;
  client->path.clear();
  for (std::string_view unit : SplitScpiUnits(line)) client->units.emplace_back(unit);
  // "*IDN?;" ends in an empty unit, and an empty line is an empty message.
  if (!client->units.empty() && client->units.back().find_first_not_of(" \t") == std::string::npos)
    client->units.pop_back();
  if (client->units.size() > kScpiMostUnits) {
    ScpiError(client, kScpiCommandError);
    EndLine(client);
  }
}

bool ScpiLineUnderWay(const ScpiClient& client) { return client.next_unit < client.units.size(); }

bool ScpiRunLine(ScpiInstrument* instrument, ScpiClient* client) {
  while (client->next_unit < client->units.size()) {
    if (client->phase == 0) {
      if (int error = ParseScpiUnit(client->units[client->next_unit], &client->unit)) {
        // A unit that cannot be read ends the line: what follows it might
        // be read as something else than was meant.
        ScpiError(client, error);
        EndLine(client);
        return true;
      }
    }
    std::vector<ScpiMnemonic> resolved;
    int error = 0;
    const ScpiCommand* command = Resolve(*client, client->unit, &resolved, &error);
    if (!command) {
      ScpiError(client, error);
      EndLine(client);
      return true;
    }
    ScpiCall call{instrument, client, client->unit};
    if (client->phase == 0) client->phase = 1;
    if (command->run(call) == ScpiOutcome::Wait) return false;
    // The next unit starts where this header's last node stood.
    if (!client->unit.common) client->path.assign(resolved.begin(), resolved.end() - 1);
    client->phase = 0;
    client->next_unit += 1;
  }
  EndLine(client);
  return true;
}

void ScpiCheckOperations(ScpiInstrument* instrument) {
  for (ScpiClient* client : instrument->clients) {
    if (!client->opc_armed || !ScpiOperationsDone(*instrument, *client)) continue;
    client->opc_armed = false;
    client->esr |= kEsrOperationComplete;
  }
}
