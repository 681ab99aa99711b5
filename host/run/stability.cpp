#include "host/run/stability.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/files/new_file.h"

namespace {

// Which reading of a gate the summary takes, and whether the gate counts:
// a full gate with a reading whose word is "ok" (or that has no word, as
// the generated inputs). With a reference that is the corrected reading,
// else the reciprocal one. Everything else is a gap.
const char* ReadingsName(const ReadingSnapshot& r) { return r.referenced ? "corrected readings" : "reciprocal readings"; }
bool CountedHz(const ReadingSnapshot& r, double* hz) {
  const bool ok_word = r.quality[0] == '\0' || std::strcmp(r.quality, "ok") == 0;
  *hz = r.referenced ? r.corrected_hz : r.hires_hz;
  return r.full_gate && (r.referenced ? r.has_corrected : r.has_hires) && ok_word;
}

// The overlapping Allan variance at m gates averages, over every start j
// inside one run, the square of (mean of y over gates j+m .. j+2m-1) minus
// (mean over j .. j+m-1), and halves it. Each term comes from three
// cumulative sums of the run's readings, taken as the gates end. A ring
// of the latest sums holds what the terms up to m = kRingSize / 4 need;
// beyond that the sums are kept per block of kCoarseBlock gates, and the
// terms are taken at every block's end instead of at every gate's.
constexpr int64_t kRingSize = int64_t{1} << 16;
constexpr int64_t kCoarseBlock = 1024;
constexpr int kOctaves = 25;                // m = 1 .. 2^24 gates
// An averaging time is told while its terms hold at least this many
// adjacent pairs of independent averages (a run of 4m gates holds three).
constexpr int64_t kLeastPairs = 3;

struct SumRing {
  int64_t block = 1;                  // gates per entry
  std::vector<long double> sums;      // sum of the run's first k blocks, at k % kRingSize
  int64_t blocks = 0;                 // whole blocks so far in the run
  long double partial = 0;            // the block under way
  int64_t partial_gates = 0;
};

struct Octave {
  long double squares = 0;            // sum of the squared terms, in Hz^2
  int64_t terms = 0;
};

struct StabilityState {
  std::string summary_path;
  NewFile summary_file;
  bool seen_main = false;
  const char* readings = "reciprocal readings";
  // All counted gates, at every step.
  int64_t gates = 0;
  double mean_hz = 0, m2 = 0, min_hz = 0, max_hz = 0;
  int64_t left_out = 0;
  // The series of the Allan deviation: readings less the first, in Hz, so
  // that the sums stay small.
  int adev_step_hz = 0;
  double first_hz = 0;
  int64_t other_step_gates = 0;
  bool in_run = false;
  int64_t runs = 0;
  double last_s = 0;
  double spacing_sum_s = 0;
  int64_t spacings = 0;
  SumRing fine, coarse;
  Octave octaves[kOctaves];
};
StabilityState State;

int64_t Gates(int octave) { return int64_t{1} << octave; }

SumRing& RingFor(int octave) { return Gates(octave) <= kRingSize / 4 ? State.fine : State.coarse; }

void StartRun(SumRing* ring) {
  ring->blocks = 0;
  ring->sums[0] = 0;
  ring->partial = 0;
  ring->partial_gates = 0;
}

long double SumAt(const SumRing& ring, int64_t k) { return ring.sums[k % kRingSize]; }

// A block complete: the terms of every averaging time this ring serves that
// the run is long enough for.
void AddToRing(SumRing* ring, double y, bool coarse) {
  ring->partial += y;
  if (++ring->partial_gates < ring->block) return;
  const long double total = SumAt(*ring, ring->blocks) + ring->partial;
  ring->blocks += 1;
  ring->sums[ring->blocks % kRingSize] = total;
  ring->partial = 0;
  ring->partial_gates = 0;
  for (int octave = 0; octave < kOctaves; ++octave) {
    if ((&RingFor(octave) == &State.coarse) != coarse) continue;
    const int64_t m = Gates(octave) / ring->block;
    if (ring->blocks < 2 * m) break;
    const int64_t k = ring->blocks;
    const long double difference = (SumAt(*ring, k) - 2 * SumAt(*ring, k - m) + SumAt(*ring, k - 2 * m)) / Gates(octave);
    State.octaves[octave].squares += difference * difference;
    State.octaves[octave].terms += 1;
  }
}

void AddToStatistics(double hz) {
  StabilityState& s = State;
  s.gates += 1;
  const double delta = hz - s.mean_hz;
  s.mean_hz += delta / s.gates;
  s.m2 += delta * (hz - s.mean_hz);
  s.min_hz = s.gates == 1 ? hz : std::min(s.min_hz, hz);
  s.max_hz = s.gates == 1 ? hz : std::max(s.max_hz, hz);
}

void AddToSeries(double hz, double seconds) {
  StabilityState& s = State;
  if (!s.in_run) {
    s.in_run = true;
    s.runs += 1;
    StartRun(&s.fine);
    StartRun(&s.coarse);
  } else {
    s.spacing_sum_s += seconds - s.last_s;
    s.spacings += 1;
  }
  s.last_s = seconds;
  const double y = hz - s.first_hz;
  AddToRing(&s.fine, y, false);
  AddToRing(&s.coarse, y, true);
}

std::string CsvNumber(double value, const char* format) {
  char text[40];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

bool StartStability(const std::string& summary_path, std::string* error) {
  StopStability();
  State.fine.block = 1;
  State.fine.sums.assign(kRingSize, 0);
  State.coarse.block = kCoarseBlock;
  State.coarse.sums.assign(kRingSize, 0);
  if (summary_path.empty()) return true;
  if (!NewFileOpen(&State.summary_file, summary_path)) {
    *error = "cannot write the summary " + summary_path + ": " + State.summary_file.failure;
    return false;
  }
  State.summary_path = summary_path;
  return true;
}

void StabilityReading(const ReadingSnapshot& r) {
  StabilityState& s = State;
  if (s.fine.sums.empty()) return;
  if (std::strcmp(r.view, "main") != 0) {
    s.in_run = false;
    return;
  }
  s.seen_main = true;
  s.readings = ReadingsName(r);
  double hz = 0;
  if (!CountedHz(r, &hz)) {
    s.left_out += 1;
    s.in_run = false;
    return;
  }
  AddToStatistics(hz);
  if (s.adev_step_hz == 0) {
    s.adev_step_hz = r.precision_hz;
    s.first_hz = hz;
  }
  if (r.precision_hz != s.adev_step_hz) {
    s.other_step_gates += 1;
    s.in_run = false;
    return;
  }
  AddToSeries(hz, r.seconds);
}

StabilitySummary StabilityResult() {
  const StabilityState& s = State;
  StabilitySummary out;
  out.readings = s.readings;
  out.gates = s.gates;
  out.left_out = s.left_out;
  out.runs = s.runs;
  out.mean_hz = s.mean_hz;
  out.sd_hz = s.gates > 1 ? std::sqrt(s.m2 / (s.gates - 1)) : 0;
  out.min_hz = s.min_hz;
  out.max_hz = s.max_hz;
  out.other_step_gates = s.other_step_gates;
  out.spacing_s = s.spacings > 0 ? s.spacing_sum_s / s.spacings : 0;
  if (s.spacings == 0 || s.mean_hz <= 0) return out;
  for (int octave = 0; octave < kOctaves; ++octave) {
    const Octave& o = s.octaves[octave];
    const int64_t m = Gates(octave) / RingFor(octave).block;
    if (o.terms == 0 || (o.terms - 1) / m + 1 < kLeastPairs) break;
    AllanPoint p;
    p.gates = Gates(octave);
    p.tau_s = p.gates * out.spacing_s;
    p.terms = o.terms;
    p.adev_hz = static_cast<double>(std::sqrt(o.squares / (2 * o.terms)));
    p.adev = p.adev_hz / s.mean_hz;
    out.allan.push_back(p);
  }
  return out;
}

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
  if (State.seen_main) PrintStability(summary, out);
  bool written = true;
  if (!State.summary_path.empty()) {
    const std::string csv = StabilityCsv(summary);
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
