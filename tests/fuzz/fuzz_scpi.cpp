// SCPI program messages: any bytes, taken as lines a client sends, run
// against an instrument that gets a reading between lines (and while a line
// waits, a few more, then the line is given up). Every error said is one of
// SCPI's with its text, the error queue stays in its bound, an answer is
// one line, and the buffer never holds more than its size.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "host/remote/counter_link.h"
#include "host/remote/scpi_errors.h"
#include "host/remote/scpi_instrument.h"
#include "host/remote/scpi_parse.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kBufferSize = 16;
constexpr int kReadingsPerWait = 8;

struct Bench {
  CounterLink link;
  ScpiInstrument instrument;
  ScpiClient client;
  uint64_t serial = 0;
};

void Feed(Bench* b) {
  CounterEntry e;
  e.reading.serial = ++b->serial;
  e.reading.view = ProgramView::Counter;
  e.reading.has_hires = b->serial % 5 != 0;
  e.reading.hires_hz = 1000 + static_cast<double>(b->serial % 7);
  e.reading.limit = static_cast<int8_t>(static_cast<int>(b->serial % 3) - 1);
  e.request_taken = b->link.last_request.number;
  e.step = b->link.last_request.step;
  e.step_done = b->link.last_request.step_request;
  const int gates[kCounterSteps] = {10026, 5013, 2005, 1002, 200};
  for (int i = 0; i < kCounterSteps; ++i) e.step_gate_ticks[i] = gates[i];
  e.gate_ticks = gates[e.step];
  ScpiReading(&b->instrument, e);
  ScpiCheckOperations(&b->instrument);
}

void CheckState(const Bench& b) {
  FUZZ_CHECK(b.client.errors.errors.size() <= kScpiErrorQueueSize);
  for (int error : b.client.errors.errors) FUZZ_CHECK(*ScpiErrorText(error) != '\0');
  FUZZ_CHECK(b.instrument.buffer.count <= kBufferSize);
  FUZZ_CHECK(b.client.answers.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The statistics' rings are made once: each input starts from a fresh
  // instrument that takes them over, cleared.
  static ReadingStatistics rings;
  static bool rings_made = false;
  if (!rings_made) StatisticsStart(&rings);
  rings_made = true;
  Bench b;
  ScpiSetup setup;
  setup.buffer_size = kBufferSize;
  setup.input = "tone:1000";
  ReadingBufferStart(&b.instrument.buffer, setup.buffer_size);
  b.instrument.setup = setup;
  b.instrument.link = &b.link;
  b.instrument.limits = setup.limits;
  b.instrument.statistics = std::move(rings);
  StatisticsClear(&b.instrument.statistics);
  ScpiAddClient(&b.instrument, &b.client);
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    for (std::string_view unit : SplitScpiUnits(line)) {
      ScpiUnit parsed;
      if (ParseScpiUnit(unit, &parsed) == 0) FUZZ_CHECK(!parsed.path.empty());
    }
    ScpiStartLine(&b.client, line);
    bool done = ScpiRunLine(&b.instrument, &b.client);
    for (int i = 0; !done && i < kReadingsPerWait; ++i) {
      Feed(&b);
      done = ScpiRunLine(&b.instrument, &b.client);
    }
    CheckState(b);
    Feed(&b);
    CheckState(b);
  }
  ScpiRemoveClient(&b.instrument, &b.client);
  rings = std::move(b.instrument.statistics);
  return 0;
}
