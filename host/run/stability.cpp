#include "host/run/stability.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "host/readings/messages.h"
#include "host/files/new_file.h"

namespace {

struct StabilityState {
  std::string summary_path;
  NewFile summary_file;
  bool started = false;
  StabilitySetup setup;
  double nominal_hz = 0;
  ReadingStatistics statistics;
  Segmenter segmenter;
  std::vector<Segment> segments;      // reserved at the start
  int64_t segments_ended = 0;
};
StabilityState State;

// ---- segments -----------------------------------------------------------

void WriteSegmentLine(char* text, size_t size, const Segment& segment, const Dial& dial, double nominal_hz);

// A segment's line goes to standard error as it ends; the one the run's
// end closes is told in the summary that follows at once (unless the
// summary's list is full).
void SegmentEnded(const Segment& segment, bool by_the_end) {
  StabilityState& s = State;
  s.segments_ended += 1;
  const bool listed = s.segments.size() < kMostListedSegments;
  if (listed) s.segments.push_back(segment);
  if (by_the_end && listed) return;
  char line[kSegmentLineBytes];
  WriteSegmentLine(line, sizeof line, segment, s.setup.dial, s.nominal_hz);
  Say("%s\n", line);
}

void TakeSegmentGate(const ReadingSnapshot& r) {
  Segment ended;
  if (SegmentGateEnded(&State.segmenter, SegmentGateOf(r), &ended)) SegmentEnded(ended, false);
}

// ---- texts ----------------------------------------------------------------

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Of a segment's figures, in audio Hz, or in RF with a dial.
struct SegmentNumbers {
  double median_hz, mean_hz, drift_hz_per_s;
};
SegmentNumbers SegmentInRf(const Segment& segment, const Dial& dial) {
  const ReadingFigures& f = segment.figures;
  return {RfHz(dial, f.median_hz), RfHz(dial, f.mean_hz), dial.sign * f.drift_hz_per_s};
}

// Appends to a text of fixed size, as a segment's line is made on the
// counter's thread, where nothing is allocated.
struct LineText {
  char* text;
  size_t size;
  size_t used = 0;
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (used >= size) return;
    va_list values;
    va_start(values, format);
    const int n = std::vsnprintf(text + used, size - used, format, values);
    va_end(values);
    if (n > 0) used = std::min(size, used + static_cast<size_t>(n));
  }
};

// ISO 8601 in UTC to the millisecond, as the log writes it.
void AddUtc(LineText* line, int64_t utc_ms) {
  const int64_t ms = ((utc_ms % 1000) + 1000) % 1000;
  const time_t seconds = static_cast<time_t>((utc_ms - ms) / 1000);
  tm utc{};
  char text[32];
  if (!gmtime_r(&seconds, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0) return;
  line->Add("%s.%03dZ", text, static_cast<int>(ms));
}

void AddParts(LineText* line, double fraction) {
  const double ppm = fraction * 1e6;
  if (std::fabs(ppm) >= 1)
    line->Add("%+.3f ppm", ppm);
  else
    line->Add("%+.1f ppb", ppm * 1e3);
}

void WriteSegmentLine(char* text, size_t size, const Segment& segment, const Dial& dial, double nominal_hz) {
  const ReadingFigures& f = segment.figures;
  LineText line{text, size};
  line.Add("segment %d, ", segment.number);
  if (segment.has_utc) {
    AddUtc(&line, segment.start_utc_ms);
    line.Add(" to ");
    AddUtc(&line, segment.end_utc_ms);
    line.Add(" (");
  }
  line.Add("%.3f s to %.3f s%s: mean %.6f Hz ± %.6f Hz", segment.start_s, segment.end_s, segment.has_utc ? ")" : "",
           f.mean_hz, f.sem_hz);
  const bool rf = HasDial(dial);
  const SegmentNumbers in_rf = SegmentInRf(segment, dial);
  if (rf) line.Add(", RF (%s) %.6f Hz", SidebandName(dial), in_rf.mean_hz);
  if (nominal_hz > 0) {
    const double deviation_hz = (rf ? in_rf.mean_hz : f.mean_hz) - nominal_hz;
    line.Add(", deviation %+.6f Hz ", deviation_hz);
    AddParts(&line, deviation_hz / nominal_hz);
  }
  line.Add("; median %.6f Hz, sd %.6f Hz", f.median_hz, f.sd_hz);
  if (f.has_drift)
    line.Add(", drift %+.3e ± %.3e Hz/s%s", rf ? in_rf.drift_hz_per_s : f.drift_hz_per_s, f.drift_u_hz_per_s,
             rf ? " in RF" : "");
  line.Add("; %lld gate%s, %lld left out, %lld outlier%s rejected", static_cast<long long>(f.used),
           f.used == 1 ? "" : "s", static_cast<long long>(segment.left_out), static_cast<long long>(f.outliers),
           f.outliers == 1 ? "" : "s");
  if (segment.precision_hz != 1) line.Add(" at the %d Hz step", segment.precision_hz);
}

std::string UtcText(int64_t utc_ms) {
  char text[48] = "";
  LineText line{text, sizeof text};
  AddUtc(&line, utc_ms);
  return text;
}

}  // namespace

std::string SegmentLine(const Segment& segment, const StabilityReport& report) {
  char text[kSegmentLineBytes];
  WriteSegmentLine(text, sizeof text, segment, report.dial, report.nominal_hz);
  return text;
}

bool StartStability(const std::string& summary_path, std::string* error, const StabilitySetup& setup) {
  StopStability();
  State.setup = setup;
  State.started = true;
  StatisticsStart(&State.statistics);
  StartSegments(&State.segmenter);
  State.segments.reserve(kMostListedSegments);
  if (summary_path.empty()) return true;
  if (!NewFileOpen(&State.summary_file, summary_path, kSummaryMostBytes)) {
    *error = "cannot write the summary " + summary_path + ": " + State.summary_file.failure;
    return false;
  }
  State.summary_path = summary_path;
  return true;
}

void StabilityReading(const ReadingSnapshot& r) {
  StabilityState& s = State;
  if (!s.started) return;
  if (r.has_deviation) s.nominal_hz = r.nominal_hz;
  TakeSegmentGate(r);
  StatisticsReading(&s.statistics, r);
}

StabilitySummary StabilityResult() { return StatisticsResult(State.statistics); }

StabilityReport StabilityReportSoFar() {
  StabilityReport report;
  report.statistics = StabilityResult();
  report.dial = State.setup.dial;
  report.nominal_hz = State.nominal_hz;
  report.segments = State.segments;
  report.segments_ended = State.segments_ended;
  return report;
}

namespace {

void PrintAllanTables(const StabilitySummary& summary, std::FILE* out) {
  std::fprintf(out, "  overlapping Allan deviation of the %s' fractional frequency, a gate every %.6f s:\n",
               summary.readings, summary.spacing_s);
  std::fprintf(out, "  %12s %9s %9s %12s %14s %25s %9s\n", "tau (s)", "gates", "terms", "deviation", "in Hz",
               "68 % interval", "noise");
  for (const AllanPoint& p : summary.allan)
    std::fprintf(out, "  %12.6f %9lld %9lld %12.4e %14.9f %12.4e..%.4e %9s\n", p.tau_s, static_cast<long long>(p.gates),
                 static_cast<long long>(p.terms), p.adev, p.adev_hz, p.adev_interval.low, p.adev_interval.high,
                 NoiseName(p.noise));
  std::fprintf(out, "  modified Allan deviation and time deviation:\n");
  std::fprintf(out, "  %12s %9s %12s %25s %12s %25s\n", "tau (s)", "terms", "modified", "68 % interval",
               "time (s)", "68 % interval");
  for (const AllanPoint& p : summary.allan)
    std::fprintf(out, "  %12.6f %9lld %12.4e %12.4e..%.4e %12.4e %12.4e..%.4e\n", p.tau_s,
                 static_cast<long long>(p.mdev_terms), p.mdev, p.mdev_interval.low, p.mdev_interval.high, p.tdev_s,
                 p.tdev_interval.low, p.tdev_interval.high);
}

void PrintSegments(const StabilityReport& report, std::FILE* out) {
  if (report.segments_ended == 0) return;
  std::fprintf(out,
               "  %lld segment%s (mean ± standard error; a reading more than %g x 1.4826 MAD from its segment's "
               "median is rejected):\n",
               static_cast<long long>(report.segments_ended), report.segments_ended == 1 ? "" : "s", kOutlierSpreads);
  for (const Segment& segment : report.segments) std::fprintf(out, "    %s\n", SegmentLine(segment, report).c_str());
  const int64_t listed = static_cast<int64_t>(report.segments.size());
  if (report.segments_ended > listed)
    std::fprintf(out, "    (and %lld more, told as they ended)\n", static_cast<long long>(report.segments_ended - listed));
}

void PrintFigures(const StabilityReport& report, std::FILE* out) {
  const StabilitySummary& summary = report.statistics;
  if (summary.gates == 0) {
    std::fprintf(out, "Stability: no full gate marked ok or keyed had a reciprocal reading (%lld left out)\n",
                 static_cast<long long>(summary.left_out));
    return;
  }
  std::fprintf(out, "Stability of the %s: %lld full gates marked %s in %lld run%s; %lld left out, each a gap\n",
               summary.readings, static_cast<long long>(summary.gates), summary.keyed_gates > 0 ? "ok or keyed" : "ok",
               static_cast<long long>(summary.runs), summary.runs == 1 ? "" : "s",
               static_cast<long long>(summary.left_out));
  std::fprintf(out, "  mean %.6f Hz, standard deviation %.6f Hz, min %.6f Hz, max %.6f Hz\n", summary.mean_hz,
               summary.sd_hz, summary.min_hz, summary.max_hz);
  if (summary.fit_gates > 0)
    std::fprintf(out, "  fitted readings of %lld of them: mean %.9f Hz ± %.9f Hz (standard error)\n",
                 static_cast<long long>(summary.fit_gates), summary.fit_mean_hz, summary.fit_sem_hz);
  const Dial& dial = report.dial;
  if (HasDial(dial)) {
    const double low = RfHz(dial, dial.sign > 0 ? summary.min_hz : summary.max_hz);
    const double high = RfHz(dial, dial.sign > 0 ? summary.max_hz : summary.min_hz);
    std::fprintf(out, "  RF (%s, dial %.6f Hz): mean %.6f Hz, min %.6f Hz, max %.6f Hz\n", SidebandName(dial), dial.hz,
                 RfHz(dial, summary.mean_hz), low, high);
  }
  PrintSegments(report, out);
  if (summary.other_step_gates > 0)
    std::fprintf(out, "  (%lld gates at another precision step are in these figures, not in the Allan deviation)\n",
                 static_cast<long long>(summary.other_step_gates));
  if (summary.allan.empty()) {
    std::fprintf(out, "  Allan deviation: no run of 4 gates or more\n");
    return;
  }
  PrintAllanTables(summary, out);
}

}  // namespace

void PrintStability(const StabilityReport& report, std::FILE* out) {
  PrintFigures(report, out);
  const StabilitySummary& summary = report.statistics;
  if (summary.limits)
    std::fprintf(out, "Limits: %lld full gates read outside them (%lld below, %lld above)\n",
                 static_cast<long long>(summary.below + summary.above), static_cast<long long>(summary.below),
                 static_cast<long long>(summary.above));
}

namespace {

// quantity,gates,tau_s,terms,value,low,high,edf,noise,segment
struct CsvRow {
  std::string quantity, gates, tau_s, terms, value, low, high, edf, noise, segment;
  std::string Line() const {
    return quantity + "," + gates + "," + tau_s + "," + terms + "," + value + "," + low + "," + high + "," + edf +
           "," + noise + "," + segment + "\n";
  }
};

std::string CsvNumber(double value, const char* format) { return Format(format, value); }

void AddValue(std::string* csv, const char* name, const std::string& value, const std::string& segment = "") {
  CsvRow row;
  row.quantity = name;
  row.value = value;
  row.segment = segment;
  *csv += row.Line();
}

void AddDeviation(std::string* csv, const char* name, const AllanPoint& p, int64_t terms, double value,
                  const DeviationInterval& interval, double edf) {
  CsvRow row{name,
             std::to_string(p.gates),
             CsvNumber(p.tau_s, "%.6f"),
             std::to_string(terms),
             CsvNumber(value, "%.6e"),
             CsvNumber(interval.low, "%.6e"),
             CsvNumber(interval.high, "%.6e"),
             CsvNumber(edf, "%.1f"),
             NoiseName(p.noise),
             ""};
  *csv += row.Line();
}

void AddSegmentRows(std::string* csv, const Segment& segment, const StabilityReport& report) {
  const std::string n = std::to_string(segment.number);
  const ReadingFigures& f = segment.figures;
  auto hz = [](double value) { return CsvNumber(value, "%.6f"); };
  AddValue(csv, "segment_start_s", hz(segment.start_s), n);
  AddValue(csv, "segment_end_s", hz(segment.end_s), n);
  if (segment.has_utc) {
    AddValue(csv, "segment_start_utc", UtcText(segment.start_utc_ms), n);
    AddValue(csv, "segment_end_utc", UtcText(segment.end_utc_ms), n);
  }
  AddValue(csv, "segment_step_hz", std::to_string(segment.precision_hz), n);
  AddValue(csv, "segment_gates", std::to_string(f.used), n);
  AddValue(csv, "segment_left_out", std::to_string(segment.left_out), n);
  AddValue(csv, "segment_outliers", std::to_string(f.outliers), n);
  AddValue(csv, "segment_median_hz", hz(f.median_hz), n);
  AddValue(csv, "segment_mean_hz", hz(f.mean_hz), n);
  AddValue(csv, "segment_sem_hz", hz(f.sem_hz), n);
  AddValue(csv, "segment_sd_hz", hz(f.sd_hz), n);
  AddValue(csv, "segment_drift_hz_per_s", f.has_drift ? CsvNumber(f.drift_hz_per_s, "%.6e") : "", n);
  AddValue(csv, "segment_drift_u_hz_per_s", f.has_drift ? CsvNumber(f.drift_u_hz_per_s, "%.6e") : "", n);
  const bool rf = HasDial(report.dial);
  const SegmentNumbers in_rf = SegmentInRf(segment, report.dial);
  if (rf) {
    AddValue(csv, "segment_rf_median_hz", hz(in_rf.median_hz), n);
    AddValue(csv, "segment_rf_mean_hz", hz(in_rf.mean_hz), n);
    AddValue(csv, "segment_rf_drift_hz_per_s", f.has_drift ? CsvNumber(in_rf.drift_hz_per_s, "%.6e") : "", n);
  }
  if (report.nominal_hz > 0) {
    const double deviation_hz = (rf ? in_rf.mean_hz : f.mean_hz) - report.nominal_hz;
    AddValue(csv, "segment_dev_hz", hz(deviation_hz), n);
    AddValue(csv, "segment_dev_ppm", CsvNumber(deviation_hz / report.nominal_hz * 1e6, "%.6f"), n);
  }
}

}  // namespace

std::string StabilityCsv(const StabilityReport& report) {
  const StabilitySummary& summary = report.statistics;
  std::string csv = "quantity,gates,tau_s,terms,value,low,high,edf,noise,segment\n";
  const bool any = summary.gates > 0;
  AddValue(&csv, "count", std::to_string(summary.gates));
  AddValue(&csv, "left_out", std::to_string(summary.left_out));
  AddValue(&csv, "runs", std::to_string(summary.runs));
  AddValue(&csv, "mean_hz", any ? CsvNumber(summary.mean_hz, "%.6f") : "");
  AddValue(&csv, "sd_hz", any ? CsvNumber(summary.sd_hz, "%.6f") : "");
  AddValue(&csv, "min_hz", any ? CsvNumber(summary.min_hz, "%.6f") : "");
  AddValue(&csv, "max_hz", any ? CsvNumber(summary.max_hz, "%.6f") : "");
  if (summary.fit_gates > 0) {
    AddValue(&csv, "fit_count", std::to_string(summary.fit_gates));
    AddValue(&csv, "fit_mean_hz", CsvNumber(summary.fit_mean_hz, "%.9f"));
    AddValue(&csv, "fit_sem_hz", CsvNumber(summary.fit_sem_hz, "%.9f"));
  }
  if (HasDial(report.dial) && any) {
    const Dial& dial = report.dial;
    AddValue(&csv, "rf_mean_hz", CsvNumber(RfHz(dial, summary.mean_hz), "%.6f"));
    AddValue(&csv, "rf_min_hz", CsvNumber(RfHz(dial, dial.sign > 0 ? summary.min_hz : summary.max_hz), "%.6f"));
    AddValue(&csv, "rf_max_hz", CsvNumber(RfHz(dial, dial.sign > 0 ? summary.max_hz : summary.min_hz), "%.6f"));
  }
  AddValue(&csv, "other_step", std::to_string(summary.other_step_gates));
  AddValue(&csv, "spacing_s", summary.spacing_s > 0 ? CsvNumber(summary.spacing_s, "%.6f") : "");
  if (summary.limits) {
    AddValue(&csv, "below_limit", std::to_string(summary.below));
    AddValue(&csv, "above_limit", std::to_string(summary.above));
  }
  for (const AllanPoint& p : summary.allan)
    AddDeviation(&csv, "adev", p, p.terms, p.adev, p.adev_interval, p.adev_edf);
  for (const AllanPoint& p : summary.allan)
    AddDeviation(&csv, "mdev", p, p.mdev_terms, p.mdev, p.mdev_interval, p.mdev_edf);
  for (const AllanPoint& p : summary.allan)
    AddDeviation(&csv, "tdev_s", p, p.mdev_terms, p.tdev_s, p.tdev_interval, p.mdev_edf);
  AddValue(&csv, "segments", std::to_string(report.segments_ended));
  for (const Segment& segment : report.segments) AddSegmentRows(&csv, segment, report);
  return csv;
}

bool FinishStability(std::FILE* out, std::string* error) {
  Segment last;
  if (State.started && FinishSegments(&State.segmenter, &last)) SegmentEnded(last, true);
  const StabilityReport report = StabilityReportSoFar();
  if (State.statistics.seen_main && out) PrintStability(report, out);
  bool written = true;
  if (!State.summary_path.empty()) {
    const std::string csv = StabilityCsv(report);
    NewFile& file = State.summary_file;
    written = NewFileWrite(&file, csv.data(), csv.size()) && NewFileCommit(&file);
    if (!written) *error = "cannot write the summary " + State.summary_path + ": " + file.failure;
  }
  StopStability();
  return written;
}

void StopStability() {
  NewFileAbandon(&State.summary_file);
  State = StabilityState{};
}
