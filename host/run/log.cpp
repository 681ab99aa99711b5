#include "host/run/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/readings/readings.h"
#include "pc/new_file.h"

namespace {

std::FILE* log_file = nullptr;
bool log_averages = false;
// The log file is written beside its name and put in its place at the end;
// a stream (standard output) is written as it is.
pc::NewFile log_out;
int64_t log_rows = 0;
std::string log_failure;            // the first failure, as reported
void (*log_failure_hook)() = nullptr;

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
  if (log_averages) {
    if (r.averaged > 0)
      std::fprintf(log_file, ",%.6f,%.6f", r.mean_hz, r.sd_hz);
    else
      std::fputs(",,", log_file);
  }
  std::fputs(r.full_gate ? ",full" : ",key", log_file);
  std::fprintf(log_file, ",%s\n", r.quality);
}

bool LogIsStream() { return log_out.stream_fd >= 0; }

// The first failure is said once; no row is written after it. The rows
// written before it are kept beside the target, which stays as it was.
void LogFailed(const std::string& reason) {
  log_failure = reason;
  std::string kept;
  pc::NewFileClose(&log_out);
  if (!LogIsStream() && !log_out.temp.empty()) kept = " (the rows written so far are in " + log_out.temp + ")";
  std::fprintf(stderr, "zentrolo: cannot write the log to %s: %s; the run ends%s\n", pc::OutputName(log_out).c_str(),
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

void LogReading(const ReadingSnapshot& r) {
  if (!log_file) return;
  ++log_rows;
  LogRow(r);
  CheckLog();
}

}  // namespace

bool StartLog(const std::string& path, int average_n) {
  StopLog();
  log_failure.clear();
  if (path.empty()) return true;
  log_averages = average_n > 0;
  log_rows = 0;
  if (!pc::NewFileOpen(&log_out, path)) {
    log_failure = log_out.failure;
    return false;
  }
  log_file = log_out.file;
  std::fputs(log_averages ? "seconds,view,count,reading,hires_hz,mean_hz,sd_hz,gate,quality\n"
                          : "seconds,view,count,reading,hires_hz,gate,quality\n",
             log_file);
  errno = 0;
  if (std::fflush(log_file) == 0 && !std::ferror(log_file)) {
    ReadingLogSink = LogReading;
    return true;
  }
  // Nothing has run yet: the caller reports it; no file is left behind.
  log_failure = std::strerror(errno ? errno : EIO);
  pc::NewFileAbandon(&log_out);
  log_file = nullptr;
  return false;
}

void OnLogFailure(void (*hook)()) { log_failure_hook = hook; }

const std::string& LogFailure() { return log_failure; }

bool FinishLog() {
  ReadingLogSink = nullptr;
  // A run that measured nothing (a start-up stop) replaces nothing: the old
  // log stays as it was.
  if (log_file && log_rows == 0 && !LogIsStream())
    pc::NewFileAbandon(&log_out);
  else if (log_file && !pc::NewFileCommit(&log_out))
    LogFailed(log_out.failure);
  log_file = nullptr;
  log_out = pc::NewFile{};
  return log_failure.empty();
}

void StopLog() {
  log_failure_hook = nullptr;
  FinishLog();
}
