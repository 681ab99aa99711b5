#include "host/run/log.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/readings/messages.h"
#include "host/readings/readings.h"
#include "host/files/new_file.h"
#include "pc/printable.h"

namespace {

std::FILE* log_file = nullptr;
// The log file is made beside its name, put in its place as the program
// starts to measure, and grows there; a stream (standard output) is
// written as it is.
NewFile log_out;
int64_t log_rows = 0;
// Where the last whole row ends in the log file.
off_t log_whole_bytes = 0;
std::string log_failure;            // the first failure, as reported

LogFormat log_format = LogFormat::Csv;

// One field of a row, written into a buffer of its own so that the row's
// format (CSV or JSON) can frame it; nothing is allocated per row.
struct Field {
  char text[96];
  size_t length = 0;
  void Clear() {
    text[0] = '\0';
    length = 0;
  }
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(text + length, sizeof text - length, format, arguments);
    va_end(arguments);
    if (n > 0) length = std::min(sizeof text - 1, length + static_cast<size_t>(n));
  }
  void Put(const char* value) { Print("%s", value); }
};

// How a field is framed: a number (bare in both formats), a word (bare in
// CSV, a string in JSON) or a text that may hold commas and quotes (quoted
// in both).
enum class FieldKind { Number, Word, Text };

void WriteCsvText(std::FILE* out, const char* text) {
  std::fputc('"', out);
  for (const char* c = text; *c; ++c) {
    if (*c == '"') std::fputc('"', out);
    std::fputc(*c, out);
  }
  std::fputc('"', out);
}

// The length of the UTF-8 sequence at text (0 where it is none).
size_t Utf8Length(const unsigned char* text) {
  auto follows = [&](size_t n) {
    for (size_t i = 1; i < n; ++i)
      if ((text[i] & 0xC0) != 0x80) return false;
    return true;
  };
  if (text[0] >= 0xC2 && text[0] <= 0xDF && follows(2)) return 2;
  if (text[0] >= 0xE0 && text[0] <= 0xEF && follows(3)) return 3;
  if (text[0] >= 0xF0 && text[0] <= 0xF4 && follows(4)) return 4;
  return 0;
}

// A JSON string: quotes, backslashes and control characters escaped; a
// byte that is not UTF-8 (a unit from a DOS config.cfg) as U+FFFD.
void WriteJsonText(std::FILE* out, const char* text) {
  std::fputc('"', out);
  for (const auto* c = reinterpret_cast<const unsigned char*>(text); *c;) {
    if (*c == '"' || *c == '\\') {
      std::fputc('\\', out);
      std::fputc(*c++, out);
    } else if (*c < 0x20 || *c == 0x7F) {
      std::fprintf(out, "\\u%04x", *c++);
    } else if (*c < 0x80) {
      std::fputc(*c++, out);
    } else if (const size_t n = Utf8Length(c)) {
      std::fwrite(c, 1, n, out);
      c += n;
    } else {
      std::fputs("\\ufffd", out);
      ++c;
    }
  }
  std::fputc('"', out);
}

// The log's columns in their order: each names itself in the header and
// writes its field of a row. An optional column says whether this run's
// choice has it; the others are in every log.
struct LogColumn {
  const char* name;
  bool (*wanted)(const LogColumns& choice);
  FieldKind kind;
  void (*write)(Field* out, const ReadingSnapshot& r);
};

bool WithAverages(const LogColumns& choice) { return choice.averages; }
bool WithFit(const LogColumns& choice) { return choice.fit; }
bool WithLevel(const LogColumns& choice) { return choice.level; }
bool WithReference(const LogColumns& choice) { return choice.reference; }
bool WithRf(const LogColumns& choice) { return choice.rf; }
bool WithDeviation(const LogColumns& choice) { return choice.deviation; }
bool WithLimits(const LogColumns& choice) { return choice.limits; }
bool WithCard(const LogColumns& choice) { return choice.card; }

// ISO 8601 in UTC to the millisecond, e.g. 2025-03-01T12:00:07.250Z.
void WriteUtc(Field* out, const ReadingSnapshot& r) {
  if (!r.has_utc) return;
  const int64_t ms = ((r.utc_ms % 1000) + 1000) % 1000;
  const time_t seconds = static_cast<time_t>((r.utc_ms - ms) / 1000);
  tm utc{};
  char text[32];
  if (!gmtime_r(&seconds, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0) return;
  out->Print("%s.%03dZ", text, static_cast<int>(ms));
}

void Figure(Field* out, bool known, const char* format, double value) {
  if (known) out->Print(format, value);
}

const char* LimitWord(const ReadingSnapshot& r) {
  if (r.limit == kLimitLow) return "low";
  if (r.limit == kLimitHigh) return "high";
  return "";
}

constexpr LogColumn kLogColumns[] = {
    {"seconds", nullptr, FieldKind::Number, [](Field* out, const ReadingSnapshot& r) { out->Print("%.6f", r.seconds); }},
    {"view", nullptr, FieldKind::Word, [](Field* out, const ReadingSnapshot& r) { out->Put(ViewWord(r.view)); }},
    {"count", nullptr, FieldKind::Number, [](Field* out, const ReadingSnapshot& r) { out->Print("%.0f", r.count); }},
    {"reading", nullptr, FieldKind::Text, [](Field* out, const ReadingSnapshot& r) { out->Put(r.text); }},
    {"hires_hz", nullptr, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_hires, "%.6f", r.hires_hz); }},
    {"fit_hz", WithFit, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_fit, "%.9f", r.fit_hz); }},
    {"u_hz", WithFit, FieldKind::Number, [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_fit, "%.2e", r.u_hz); }},
    {"mean_hz", WithAverages, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.averaged > 0, "%.6f", r.mean_hz); }},
    {"sd_hz", WithAverages, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.averaged > 0, "%.6f", r.sd_hz); }},
    {"gate", nullptr, FieldKind::Word,
     [](Field* out, const ReadingSnapshot& r) { out->Put(r.full_gate ? "full" : "key"); }},
    {"quality", nullptr, FieldKind::Word, [](Field* out, const ReadingSnapshot& r) { out->Put(GateWordText(r.quality)); }},
    {"utc", nullptr, FieldKind::Word, WriteUtc},
    {"level_dbfs", WithLevel, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_level, "%.1f", r.level_dbfs); }},
    {"snr_db", WithLevel, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_level, "%.1f", r.snr_db); }},
    {"ref_hz", WithReference, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_reference, "%.6f", r.reference_hz); }},
    {"corrected_hz", WithReference, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_corrected, "%.6f", r.corrected_hz); }},
    {"rf_hz", WithRf, FieldKind::Number, [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_rf, "%.6f", r.rf_hz); }},
    {"dev_hz", WithDeviation, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_deviation, "%.6f", r.deviation_hz); }},
    {"dev_ppm", WithDeviation, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_deviation, "%.4f", r.deviation_ppm); }},
    {"limit", WithLimits, FieldKind::Word, [](Field* out, const ReadingSnapshot& r) { out->Put(LimitWord(r)); }},
    {"card_ppm", WithCard, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_card, "%.3f", r.card_ppm); }},
    {"card_u_ppm", WithCard, FieldKind::Number,
     [](Field* out, const ReadingSnapshot& r) { Figure(out, r.has_card, "%.3f", r.card_u_ppm); }},
};

// This run's columns, chosen at the start.
std::vector<const LogColumn*> log_columns;

void ChooseColumns(const LogColumns& choice) {
  log_columns.clear();
  for (const LogColumn& column : kLogColumns)
    if (!column.wanted || column.wanted(choice)) log_columns.push_back(&column);
}

// JSON lines have no header: each object names its fields.
void LogHeader() {
  if (log_format == LogFormat::JsonLines) return;
  for (size_t i = 0; i < log_columns.size(); ++i) {
    if (i > 0) std::fputc(',', log_file);
    std::fputs(log_columns[i]->name, log_file);
  }
  std::fputc('\n', log_file);
}

void CsvRow(const ReadingSnapshot& r) {
  Field field;
  for (size_t i = 0; i < log_columns.size(); ++i) {
    if (i > 0) std::fputc(',', log_file);
    field.Clear();
    log_columns[i]->write(&field, r);
    if (log_columns[i]->kind == FieldKind::Text)
      WriteCsvText(log_file, field.text);
    else
      std::fputs(field.text, log_file);
  }
  std::fputc('\n', log_file);
}

// One object per reading with the CSV's columns as its fields, in their
// order; a field the CSV leaves empty is null.
void JsonRow(const ReadingSnapshot& r) {
  Field field;
  std::fputc('{', log_file);
  for (size_t i = 0; i < log_columns.size(); ++i) {
    if (i > 0) std::fputc(',', log_file);
    std::fprintf(log_file, "\"%s\":", log_columns[i]->name);
    field.Clear();
    log_columns[i]->write(&field, r);
    if (field.length == 0)
      std::fputs("null", log_file);
    else if (log_columns[i]->kind == FieldKind::Number)
      std::fputs(field.text, log_file);
    else
      WriteJsonText(log_file, field.text);
  }
  std::fputs("}\n", log_file);
}

void LogRow(const ReadingSnapshot& r) {
  if (log_format == LogFormat::JsonLines)
    JsonRow(r);
  else
    CsvRow(r);
}

bool LogIsStream() { return log_out.stream_fd >= 0; }

// The first failure is said once; no row is written after it. The rows
// written before it stay in the log (or, before it was put in its place,
// beside it, the old log staying as it was).
void LogFailed(const std::string& reason) {
  log_failure = reason;
  std::string kept;
  NewFileClose(&log_out);
  if (log_out.placed) kept = " (the rows written so far stay in it)";
  if (!LogIsStream() && !log_out.temp.empty()) kept = " (the rows written so far are in " + log_out.temp + ")";
  Say("zentrolo: cannot write the log to %s: %s; the run ends%s\n", Printable(OutputName(log_out)).c_str(),
      log_failure.c_str(), Printable(kept).c_str());
  log_file = nullptr;
}

// A row the system took only in part (a full disk, a size limit) is taken
// back from our own file, so that the log ends with a whole row.
void DropPartialRow() {
  if (LogIsStream()) return;
  __fpurge(log_file);
  // Where even that fails, the cut row stays; the failure is said all the same.
  if (ftruncate(fileno(log_file), log_whole_bytes) != 0) errno = 0;
}

// Each row is handed to the system at once: a reader sees it, and a full
// disk or a closed pipe is found at the row it hit.
bool CheckLog() {
  errno = 0;
  if (std::fflush(log_file) == 0 && !std::ferror(log_file)) {
    if (!LogIsStream()) log_whole_bytes = ftello(log_file);
    return true;
  }
  const int error = errno ? errno : EIO;
  DropPartialRow();
  LogFailed(std::strerror(error));
  return false;
}

}  // namespace

bool LogReading(const ReadingSnapshot& r) {
  if (!log_file) return true;
  ++log_rows;
  LogRow(r);
  return CheckLog();
}

bool StartLog(const std::string& path, const LogColumns& columns, LogFormat format) {
  FinishLog();
  log_failure.clear();
  if (path.empty()) return true;
  ChooseColumns(columns);
  log_format = format;
  log_rows = 0;
  if (!NewFileOpen(&log_out, path)) {
    log_failure = log_out.failure;
    return false;
  }
  log_file = log_out.file;
  LogHeader();
  errno = 0;
  if (std::fflush(log_file) == 0 && !std::ferror(log_file)) {
    log_whole_bytes = LogIsStream() ? 0 : ftello(log_file);
    return true;
  }
  // Nothing has run yet: the caller reports it; no file is left behind.
  log_failure = std::strerror(errno ? errno : EIO);
  NewFileAbandon(&log_out);
  log_file = nullptr;
  return false;
}

bool PutLogInPlace() {
  if (!log_file || NewFilePutInPlace(&log_out)) return true;
  LogFailed(log_out.failure);
  return false;
}

const std::string& LogFailure() { return log_failure; }

bool FinishLog() {
  // A run that measured nothing (a start-up stop) replaces nothing: the old
  // log stays as it was.
  if (log_file && log_rows == 0 && !LogIsStream())
    NewFileAbandon(&log_out);
  else if (log_file && !NewFileCommit(&log_out))
    LogFailed(log_out.failure);
  log_file = nullptr;
  log_out = NewFile{};
  return log_failure.empty();
}

