#include "host/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "control/main_program.h"
#include "control/shutdown.h"
#include "host/key_script.h"
#include "host/plot.h"
#include "host/readings.h"
#include "host/snapshot.h"
#include "host/sources.h"
#include "host/tty_source.h"
#include "pc/machine.h"

namespace {

constexpr int64_t kEscRepeatNs = 100'000'000;

struct SessionState {
  std::vector<ScriptedKey> keys;
  size_t next_key = 0;
  int64_t run_for_ns = -1;
  int64_t next_esc_ns = pc::kNever;
  std::vector<std::pair<int64_t, std::string>> snaps;
  size_t next_snap = 0;
  std::vector<std::pair<int64_t, std::function<void()>>> probes;
  size_t next_probe = 0;
};
SessionState Session;

template <typename List>
int64_t NextTime(const List& list, size_t next) {
  return next < list.size() ? list[next].first : pc::kNever;
}

// Runs on the counter's thread at machine times.
int64_t SessionEvent(int64_t now_ns) {
  auto& s = Session;
  while (s.next_key < s.keys.size() && s.keys[s.next_key].at_ns <= now_ns) {
    pc::KeyboardPush(s.keys[s.next_key].ch, s.keys[s.next_key].scan);
    ++s.next_key;
  }
  while (now_ns >= s.next_esc_ns) {
    pc::KeyboardPush(27, 1);
    s.next_esc_ns += kEscRepeatNs;
  }
  while (NextTime(s.snaps, s.next_snap) <= now_ns) {
    const std::string& file = s.snaps[s.next_snap++].second;
    if (!WritePng(file)) std::fprintf(stderr, "zentrolo: cannot write snapshot %s\n", file.c_str());
  }
  while (NextTime(s.probes, s.next_probe) <= now_ns) s.probes[s.next_probe++].second();
  int64_t next_key = s.next_key < s.keys.size() ? s.keys[s.next_key].at_ns : pc::kNever;
  return std::min({next_key, s.next_esc_ns, NextTime(s.snaps, s.next_snap), NextTime(s.probes, s.next_probe)});
}

// At most one reading per shortest gate (20 ms) for a run of known length.
int64_t ExpectedReadings(int64_t run_for_ns) {
  constexpr int64_t kShortestGateNs = 20'000'000;
  return run_for_ns > 0 ? run_for_ns / kShortestGateNs + 16 : 0;
}

template <typename List>
void SortByTime(List* list) {
  std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

bool PrepareSession(const SessionOptions& options, std::string* error) {
  Session = SessionState{};
  if (!ParseKeyScript(options.keys, &Session.keys, error)) return false;
  pc::MachineReset();
  ResetProgramState();
  const pc::LineSource* source = MakeSource(options.input, error);
  if (!source && !error->empty()) return false;
  if (options.virtual_clock)
    pc::ClockUseVirtual(options.port_cost_given || SourcePortCostNs == 0 ? options.port_cost_ns : SourcePortCostNs);
  else
    pc::ClockUseReal();
  pc::SetHamCommSource(source);
  pc::Dos.command_tail = options.tail;
  // The printer of the AUTHOR line: the first parallel port, or the file or
  // device the environment names.
  const char* printer = std::getenv("ZENTROLO_PRINTER");
  pc::Dos.printer_path = printer && *printer ? printer : "/dev/lp0";
  Session.run_for_ns = options.run_for_ns;
  Session.next_esc_ns = options.run_for_ns >= 0 ? options.run_for_ns : pc::kNever;
  Session.snaps = options.snaps;
  SortByTime(&Session.snaps);
  Session.probes = options.probes;
  SortByTime(&Session.probes);
  StopPlot();
  ReadingSink = nullptr;
  if (!options.plot_path.empty()) {
    if (!StartPlot(options.plot_path, options.input.empty() ? "the configured port" : options.input,
                   ExpectedReadings(options.run_for_ns), error))
      return false;
    ReadingSink = PlotReading;
  }
  if (!StartReadings(options.log_path, options.average_n)) {
    *error = "cannot write the log file " + options.log_path;
    return false;
  }
  pc::SetHostEvent(SessionEvent, 0);
  return true;
}

int RunCounter() {
  int status = 0;
  try {
    ZentroloMain();
  } catch (const pc::ProgramEnd& end) {
    status = end.status;
  }
  // An end forced from outside skips the shut-down: the interface still goes off.
  if (pc::Cpu.abort_status.load() != 0) {
    pc::Cpu.abort_status.store(0);
    pc::RecomputeNextEvent();
    EmergencyStop();
  }
  return status;
}

void EndSession() {
  ReadingSink = nullptr;
  StopReadings();
  CloseTtyPort();
  pc::SetHostEvent(nullptr, 0);
}
