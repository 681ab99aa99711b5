#include "host/readings.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "control/main_program.h"
#include "control/settings.h"
#include "pc/clock.h"

namespace {

std::atomic<uint64_t> sequence{0};
ReadingSnapshot latest;
std::FILE* log_file = nullptr;
bool log_is_stdout = false;

// A sequence lock: the writer never waits; a reader retries while a write is
// under way.
void Publish(const ReadingSnapshot& snapshot) {
  sequence.fetch_add(1, std::memory_order_acq_rel);
  std::memcpy(&latest, &snapshot, sizeof latest);
  sequence.fetch_add(1, std::memory_order_release);
}

void WriteCsvText(std::FILE* out, const char* text) {
  std::fputc('"', out);
  for (const char* c = text; *c; ++c) {
    if (*c == '"') std::fputc('"', out);
    std::fputc(*c, out);
  }
  std::fputc('"', out);
}

void LogRow(const ReadingSnapshot& r) {
  std::fprintf(log_file, "%.6f,%s,%.0f,", r.seconds, r.view, r.count);
  WriteCsvText(log_file, r.text);
  std::fputc('\n', log_file);
}

void Observe(const ReadingReport& report) {
  ReadingSnapshot next = LatestReading();
  next.serial += 1;
  next.seconds = pc::Now() * 1e-9;
  std::snprintf(next.view, sizeof next.view, "%s", report.view);
  next.count = report.count;
  std::snprintf(next.text, sizeof next.text, "%s", report.text->c_str());
  next.held = report.held;
  next.precision_hz = Settings.PrecisionHz;
  Publish(next);
  // A hold redraws an older reading: shown, but not a row of the log.
  if (log_file && !report.held) LogRow(next);
}

}  // namespace

bool StartReadings(const std::string& log_path) {
  StopReadings();
  Publish(ReadingSnapshot{});
  ReadingObserver = Observe;
  if (log_path.empty()) return true;
  log_is_stdout = log_path == "-";
  log_file = log_is_stdout ? stdout : std::fopen(log_path.c_str(), "w");
  if (!log_file) return false;
  std::fputs("seconds,view,count,reading\n", log_file);
  return true;
}

void StopReadings() {
  ReadingObserver = nullptr;
  if (log_file) {
    if (log_is_stdout)
      std::fflush(log_file);
    else
      std::fclose(log_file);
  }
  log_file = nullptr;
}

ReadingSnapshot LatestReading() {
  ReadingSnapshot copy;
  for (;;) {
    uint64_t before = sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    std::memcpy(&copy, &latest, sizeof copy);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) == before) return copy;
  }
}
