#include "host/readings/readings.h"

#include <cstdio>
#include <cstring>

#include <cmath>
#include <vector>

#include "control/main_program.h"
#include "records/settings.h"
#include "measure/hamcomm.h"
#include "pc/clock.h"
#include "pc/handover.h"

void (*ReadingSink)(const ReadingSnapshot& reading) = nullptr;
void (*ReadingLogSink)(const ReadingSnapshot& reading) = nullptr;

const char* (*GateQuality)(int64_t from_ns, int64_t to_ns) = nullptr;
const char* (*GateClockWord)(int64_t from_ns, int64_t to_ns) = nullptr;
const char* (*GateClockWhy)() = nullptr;

// The front end's words in its own order, then the clock's: a gate the PC
// may have cut short is worse than any doubt about the signal, and a gate
// machine time skipped through is worse still; a gate without a signal
// reads 0 whatever the clock did.
const char* const kGateWords[] = {"ok",        "weak",        "clipped", "noisy",     "two-tones",
                                  "transient", "interrupted", "late",    "no-signal", nullptr};

int GateWordRank(const char* word) {
  if (!word || !*word) return -1;
  for (int rank = 0; kGateWords[rank]; ++rank)
    if (std::strcmp(word, kGateWords[rank]) == 0) return rank;
  return 1;
}

const char* WorseGateWord(const char* a, const char* b) { return GateWordRank(b) > GateWordRank(a) ? b : a; }

namespace {

int64_t quality_from_ns = 0;

// Readings handed over by a sequence lock: the writer never waits; a reader
// retries while a write is under way.
using Slot = pc::SeqLock<ReadingSnapshot>;
Slot latest;
Slot latest_full;

// The last N reciprocal readings, kept in a ring made at start.
struct Averager {
  std::vector<double> ring;
  size_t next = 0;
  size_t filled = 0;
};
Averager averager;
HiresTotals totals;

void AddToAverage(double hz) {
  if (averager.ring.empty()) return;
  averager.ring[averager.next] = hz;
  averager.next = (averager.next + 1) % averager.ring.size();
  if (averager.filled < averager.ring.size()) ++averager.filled;
}

void FillAverage(ReadingSnapshot* r) {
  r->averaged = static_cast<int>(averager.filled);
  if (averager.filled == 0) return;
  double sum = 0;
  for (size_t i = 0; i < averager.filled; ++i) sum += averager.ring[i];
  double mean = sum / averager.filled;
  double squares = 0;
  for (size_t i = 0; i < averager.filled; ++i) squares += (averager.ring[i] - mean) * (averager.ring[i] - mean);
  r->mean_hz = mean;
  r->sd_hz = averager.filled > 1 ? std::sqrt(squares / (averager.filled - 1)) : 0;
}

void Publish(Slot* slot, const ReadingSnapshot& snapshot) { pc::SeqLockWrite(*slot, snapshot); }

ReadingSnapshot Read(const Slot& slot) { return pc::SeqLockRead(slot); }

// Every source of a gate's word.
const char* (**const GateWordSources[])(int64_t, int64_t) = {&GateQuality, &GateClockWord};

// The worst word of what the counter saw since the last reading; a change
// to anything but "ok" is said once on standard error.
void TakeQuality(ReadingSnapshot* r) {
  const int64_t now_ns = pc::Now();
  const char* word = "";
  bool clock_said = false;
  for (auto* source : GateWordSources) {
    if (!*source) continue;
    const char* said = (*source)(quality_from_ns, now_ns);
    if (GateWordRank(said) > GateWordRank(word)) clock_said = source == &GateClockWord;
    word = WorseGateWord(word, said);
  }
  quality_from_ns = now_ns;
  if (std::strcmp(word, r->quality) != 0 && *word && std::strcmp(word, "ok") != 0) {
    if (clock_said && GateClockWhy)
      std::fprintf(stderr, "zentrolo: the gate at %.1f s: %s (%s)\n", now_ns * 1e-9, word, GateClockWhy());
    else
      std::fprintf(stderr, "zentrolo: the signal at %.1f s: %s\n", now_ns * 1e-9, word);
  }
  std::snprintf(r->quality, sizeof r->quality, "%s", word);
}

void Observe(const ReadingReport& report) {
  ReadingSnapshot next = LatestReading();
  next.serial += 1;
  next.seconds = pc::Now() * 1e-9;
  std::snprintf(next.view, sizeof next.view, "%s", report.view);
  next.count = report.count;
  std::snprintf(next.text, sizeof next.text, "%s", report.text->c_str());
  next.held = report.held;
  next.full_gate = report.full_gate;
  next.precision_hz = Settings.PrecisionHz;
  if (!report.held) {
    next.has_hires = false;
    next.hires_hz = report.full_gate ? HiresOfLastGate(&next.has_hires) : 0;
    if (next.has_hires && std::strcmp(report.view, "main") == 0) {
      AddToAverage(next.hires_hz);
      totals.readings += 1;
      totals.sum_hz += next.hires_hz;
      totals.sum_sq_hz += next.hires_hz * next.hires_hz;
    }
    FillAverage(&next);
  }
  if (!report.held) TakeQuality(&next);
  Publish(&latest, next);
  if (next.full_gate && !report.held && std::strcmp(report.view, "main") == 0) Publish(&latest_full, next);
  // A hold redraws an older reading: shown, but not a row of the log.
  if (ReadingLogSink && !report.held) ReadingLogSink(next);
  if (ReadingSink && !report.held) ReadingSink(next);
}

}  // namespace

double HiresOfLastGate(bool* valid) {
  const EdgeTiming& t = LastGateTiming;
  *valid = t.edges >= 2 && t.last_ns > t.first_ns;
  return *valid ? (t.edges - 1) * 1e9 / static_cast<double>(t.last_ns - t.first_ns) : 0;
}

HiresTotals HiresSinceStart() { return totals; }

void StartReadings(int average_n) {
  StopReadings();
  Publish(&latest, ReadingSnapshot{});
  Publish(&latest_full, ReadingSnapshot{});
  averager = Averager{};
  averager.ring.assign(average_n > 0 ? average_n : 0, 0.0);
  totals = HiresTotals{};
  quality_from_ns = 0;
  ReadingObserver = Observe;
}

void StopReadings() { ReadingObserver = nullptr; }

ReadingSnapshot LatestReading() { return Read(latest); }

ReadingSnapshot LatestFullReading() { return Read(latest_full); }
