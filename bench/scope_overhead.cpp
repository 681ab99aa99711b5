// Time outside the gate per scope-chart cycle, real clock, with the window
// presenting on SDL's offscreen (or dummy) video driver, threads as in the
// zentrolo executable.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "records/loop_state.h"
#include "records/settings.h"
#include "host/run/session.h"
#include "host/presenters/window.h"
#include "measure/hamcomm.h"
#include "pc/machine.h"

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int kScopeGateIndex = 4;
// S at 1 s; eleven seconds of chart include a wrap after 486 columns.
constexpr const char* kScopeKeys = "1s=s";
constexpr int64_t kRunForNs = 12 * kSecondNs;

struct GateMark {
  int64_t real_ns;
  bool starts;
  bool scope_gate;
  bool key_read;
};
constexpr int kMaxMarks = 8192;
GateMark marks[kMaxMarks];
std::atomic<int> mark_count{0};

void MarkGate(bool gate_starts) {
  int i = mark_count.load(std::memory_order_relaxed);
  if (i >= kMaxMarks) return;
  marks[i] = GateMark{pc::RealMonotonicNs(), gate_starts,
                      Settings.Scans == Settings.Calibrations[kScopeGateIndex], !CurrentKey.empty()};
  mark_count.store(i + 1, std::memory_order_relaxed);
}

// From the end of a chart gate that read no key to the start of the next one.
std::vector<double> CycleOverheadsMs() {
  std::vector<double> overheads;
  int count = mark_count.load();
  for (int i = 0; i + 1 < count; ++i) {
    const GateMark& end = marks[i];
    const GateMark& next = marks[i + 1];
    if (end.starts || !next.starts || !end.scope_gate || !next.scope_gate || end.key_read) continue;
    overheads.push_back((next.real_ns - end.real_ns) * 1e-6);
  }
  return overheads;
}

bool OpenableDriver(std::string* driver) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  std::vector<std::string> candidates;
  if (asked && *asked) candidates.push_back(asked);
  candidates.push_back("offscreen");
  candidates.push_back("dummy");
  for (const std::string& name : candidates) {
    setenv("SDL_VIDEODRIVER", name.c_str(), 1);
    if (WindowAvailable()) {
      *driver = name;
      return true;
    }
  }
  return false;
}

}  // namespace

ScopeResult MeasureScopeOverhead() {
  ScopeResult result{false, "", 0, 0, 0};
  if (!OpenableDriver(&result.driver)) return result;
  EnterDataDirectory();
  SessionOptions options;
  options.input = ParseInput("tone:1000");
  options.clock = pc::ClockKind::Real;
  options.keys = kScopeKeys;
  options.run_for_ns = kRunForNs;
  Presenter window;
  window.open = [](const Shown&) {
    mark_count.store(0);
    GateProbe = MarkGate;
  };
  window.show = [](const std::atomic<bool>* finished) { RunWindow(WindowOptions{}, finished); };
  window.close = [] { GateProbe = nullptr; };
  if (RunSession(options, window) == kStatusUnusable) return result;
  std::vector<double> overheads = CycleOverheadsMs();
  result.ran = !overheads.empty();
  result.cycles = static_cast<int>(overheads.size());
  result.median_ms = Median(overheads);
  result.max_ms = Maximum(overheads);
  return result;
}
