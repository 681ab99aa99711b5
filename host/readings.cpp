#include "host/readings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <cmath>
#include <vector>

#include "control/main_program.h"
#include "records/settings.h"
#include "measure/hamcomm.h"
#include "pc/clock.h"
#include "pc/handover.h"
#include "pc/new_file.h"

void (*ReadingSink)(const ReadingSnapshot& reading) = nullptr;

const char* (*GateQuality)(int64_t from_ns, int64_t to_ns) = nullptr;

namespace {

int64_t quality_from_ns = 0;

// Readings handed over by a sequence lock: the writer never waits; a reader
// retries while a write is under way.
using Slot = pc::SeqLock<ReadingSnapshot>;
Slot latest;
Slot latest_full;
std::FILE* log_file = nullptr;
bool log_is_stdout = false;
// The log file is written beside its name and put in its place at the end.
pc::NewFile log_out;
std::string log_failure;            // the first failure, as reported
void (*log_failure_hook)() = nullptr;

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
  std::fputc(',', log_file);
  if (r.has_hires) std::fprintf(log_file, "%.6f", r.hires_hz);
  if (!averager.ring.empty()) {
    if (r.averaged > 0)
      std::fprintf(log_file, ",%.6f,%.6f", r.mean_hz, r.sd_hz);
    else
      std::fputs(",,", log_file);
  }
  std::fputs(r.full_gate ? ",full" : ",key", log_file);
  std::fprintf(log_file, ",%s\n", r.quality);
}

const char* LogName() { return log_is_stdout ? "standard output" : log_out.target.c_str(); }

// The first failure is said once; no row is written after it. The rows
// written before it are kept beside the target, which stays as it was.
void LogFailed(const std::string& reason) {
  log_failure = reason;
  std::string kept;
  if (!log_is_stdout) {
    pc::NewFileClose(&log_out);
    if (!log_out.temp.empty()) kept = " (the rows written so far are in " + log_out.temp + ")";
  }
  std::fprintf(stderr, "zentrolo: cannot write the log to %s: %s; the run ends%s\n", LogName(),
               log_failure.c_str(), kept.c_str());
  log_file = nullptr;
  if (log_failure_hook) log_failure_hook();
}

// Each row is handed to the system at once: a reader sees it, and a full
// disk or a closed pipe is found at the row it hit.
void CheckLog() {
  errno = 0;
  if (std::fflush(log_file) != 0 || std::ferror(log_file)) LogFailed(std::strerror(errno ? errno : EIO));
}

// The front end's word for what the counter saw since the last reading; a
// change to anything but "ok" is said once on standard error.
void TakeQuality(ReadingSnapshot* r) {
  const int64_t now_ns = pc::Now();
  const char* word = GateQuality ? GateQuality(quality_from_ns, now_ns) : "";
  quality_from_ns = now_ns;
  if (std::strcmp(word, r->quality) != 0 && *word && std::strcmp(word, "ok") != 0)
    std::fprintf(stderr, "zentrolo: the signal at %.1f s: %s\n", now_ns * 1e-9, word);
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
  if (log_file && !report.held) {
    LogRow(next);
    CheckLog();
  }
  if (ReadingSink && !report.held) ReadingSink(next);
}

}  // namespace

double HiresOfLastGate(bool* valid) {
  const EdgeTiming& t = LastGateTiming;
  *valid = t.edges >= 2 && t.last_ns > t.first_ns;
  return *valid ? (t.edges - 1) * 1e9 / static_cast<double>(t.last_ns - t.first_ns) : 0;
}

HiresTotals HiresSinceStart() { return totals; }

bool StartReadings(const std::string& log_path, int average_n) {
  StopReadings();
  Publish(&latest, ReadingSnapshot{});
  Publish(&latest_full, ReadingSnapshot{});
  averager = Averager{};
  averager.ring.assign(average_n > 0 ? average_n : 0, 0.0);
  totals = HiresTotals{};
  log_failure.clear();
  quality_from_ns = 0;
  ReadingObserver = Observe;
  if (log_path.empty()) return true;
  log_is_stdout = log_path == "-";
  if (log_is_stdout) {
    log_file = stdout;
  } else if (pc::NewFileOpen(&log_out, log_path)) {
    log_file = log_out.file;
  } else {
    log_failure = log_out.failure;
    return false;
  }
  std::fputs(average_n > 0 ? "seconds,view,count,reading,hires_hz,mean_hz,sd_hz,gate,quality\n"
                           : "seconds,view,count,reading,hires_hz,gate,quality\n",
             log_file);
  errno = 0;
  if (std::fflush(log_file) == 0 && !std::ferror(log_file)) return true;
  // Nothing has run yet: the caller reports it; no file is left behind.
  log_failure = std::strerror(errno ? errno : EIO);
  if (!log_is_stdout) pc::NewFileAbandon(&log_out);
  log_file = nullptr;
  return false;
}

void OnLogFailure(void (*hook)()) { log_failure_hook = hook; }

const std::string& LogFailure() { return log_failure; }

bool FinishLog() {
  ReadingObserver = nullptr;
  if (log_file && log_is_stdout) CheckLog();
  if (log_file && !log_is_stdout) {
    if (!pc::NewFileCommit(&log_out)) LogFailed(log_out.failure);
  }
  log_file = nullptr;
  log_is_stdout = false;
  return log_failure.empty();
}

void StopReadings() {
  log_failure_hook = nullptr;
  FinishLog();
}

ReadingSnapshot LatestReading() { return Read(latest); }

ReadingSnapshot LatestFullReading() { return Read(latest_full); }
