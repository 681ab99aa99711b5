#include "host/run/stability.h"

#include "pc/new_file.h"

namespace {

struct StabilityState {
  std::string summary_path;
  pc::NewFile summary_file;
  ReadingStatistics statistics;
};
StabilityState State;

std::string CsvNumber(double value, const char* format) {
  char text[40];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

bool StartStability(const std::string& summary_path, std::string* error) {
  StopStability();
  StatisticsStart(&State.statistics);
  if (summary_path.empty()) return true;
  if (!pc::NewFileOpen(&State.summary_file, summary_path)) {
    *error = "cannot write the summary " + summary_path + ": " + State.summary_file.failure;
    return false;
  }
  State.summary_path = summary_path;
  return true;
}

void StabilityReading(const ReadingSnapshot& r) { StatisticsReading(&State.statistics, r); }

StabilitySummary StabilityResult() { return StatisticsResult(State.statistics); }

void PrintStability(const StabilitySummary& summary, std::FILE* out) {
  if (summary.gates == 0) {
    std::fprintf(out, "Stability: no full gate marked ok had a reciprocal reading (%lld left out)\n",
                 static_cast<long long>(summary.left_out));
    return;
  }
  std::fprintf(out, "Stability of the %s: %lld full gates marked ok in %lld run%s; %lld left out, each a gap\n",
               summary.readings, static_cast<long long>(summary.gates), static_cast<long long>(summary.runs),
               summary.runs == 1 ? "" : "s", static_cast<long long>(summary.left_out));
  std::fprintf(out, "  mean %.6f Hz, standard deviation %.6f Hz, min %.6f Hz, max %.6f Hz\n", summary.mean_hz,
               summary.sd_hz, summary.min_hz, summary.max_hz);
  if (summary.other_step_gates > 0)
    std::fprintf(out, "  (%lld gates at another precision step are in these figures, not in the Allan deviation)\n",
                 static_cast<long long>(summary.other_step_gates));
  if (summary.allan.empty()) {
    std::fprintf(out, "  Allan deviation: no run of 4 gates or more\n");
    return;
  }
  std::fprintf(out, "  overlapping Allan deviation of the fractional frequency, a gate every %.6f s:\n",
               summary.spacing_s);
  std::fprintf(out, "  %12s %9s %9s %12s %14s\n", "tau (s)", "gates", "terms", "deviation", "in Hz");
  for (const AllanPoint& p : summary.allan)
    std::fprintf(out, "  %12.6f %9lld %9lld %12.4e %14.9f\n", p.tau_s, static_cast<long long>(p.gates),
                 static_cast<long long>(p.terms), p.adev, p.adev_hz);
}

std::string StabilityCsv(const StabilitySummary& summary) {
  std::string csv = "quantity,gates,tau_s,terms,value\n";
  auto add = [&](const char* name, const std::string& value) { csv += std::string(name) + ",,,," + value + "\n"; };
  const bool any = summary.gates > 0;
  add("count", std::to_string(summary.gates));
  add("left_out", std::to_string(summary.left_out));
  add("runs", std::to_string(summary.runs));
  add("mean_hz", any ? CsvNumber(summary.mean_hz, "%.6f") : "");
  add("sd_hz", any ? CsvNumber(summary.sd_hz, "%.6f") : "");
  add("min_hz", any ? CsvNumber(summary.min_hz, "%.6f") : "");
  add("max_hz", any ? CsvNumber(summary.max_hz, "%.6f") : "");
  add("other_step", std::to_string(summary.other_step_gates));
  add("spacing_s", summary.spacing_s > 0 ? CsvNumber(summary.spacing_s, "%.6f") : "");
  for (const AllanPoint& p : summary.allan)
    csv += "adev," + std::to_string(p.gates) + "," + CsvNumber(p.tau_s, "%.6f") + "," + std::to_string(p.terms) + "," +
           CsvNumber(p.adev, "%.6e") + "\n";
  return csv;
}

bool FinishStability(std::FILE* out, std::string* error) {
  const StabilitySummary summary = StabilityResult();
  if (State.statistics.seen_main && out) PrintStability(summary, out);
  bool written = true;
  if (!State.summary_path.empty()) {
    const std::string csv = StabilityCsv(summary);
    pc::NewFile& file = State.summary_file;
    written = pc::NewFileWrite(&file, csv.data(), csv.size()) && pc::NewFileCommit(&file);
    if (!written) *error = "cannot write the summary " + State.summary_path + ": " + file.failure;
  }
  StopStability();
  return written;
}

void StopStability() {
  pc::NewFileAbandon(&State.summary_file);
  State = StabilityState{};
}
