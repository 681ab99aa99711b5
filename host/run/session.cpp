#include "host/run/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "control/main_program.h"
#include "control/shutdown.h"
#include "host/inputs/real_sources.h"
#include "host/inputs/recorder.h"
#include "host/inputs/sources.h"
#include "host/inputs/stalls.h"
#include "host/inputs/tty_source.h"
#include "host/readings/messages.h"
#include "host/readings/readings.h"
#include "host/run/dos_services.h"
#include "host/run/input_end.h"
#include "host/run/key_script.h"
#include "host/run/outputs.h"
#include "host/run/snapshot.h"
#include "pc/machine.h"
#include "pc/printable.h"
#include "records/gate_record.h"
#include "records/run_report.h"
#include "records/settings.h"

namespace {

constexpr int64_t kEscRepeatNs = 100'000'000;
// How often the session looks whether the program is past its start-up,
// and whether an output's writer thread has failed.
constexpr int64_t kStartUpLookNs = 1'000'000;
constexpr int64_t kFailureLookNs = 100'000'000;

struct SessionState {
  std::vector<ScriptedKey> keys;
  size_t next_key = 0;
  int64_t run_for_ns = -1;
  int64_t next_esc_ns = pc::kNever;
  std::vector<std::pair<int64_t, std::function<void()>>> probes;
  size_t next_probe = 0;
  RunOutputs outputs;
  std::function<void(const ReadingSnapshot&)> watch;
  bool output_failed = false;       // an output could not be written during the run
  // When to look next whether the outputs may go under their own names (the
  // program is past its start-up), and whether it is.
  int64_t place_ns = pc::kNever;
  bool started = false;
  // When to look next whether an output's own thread has failed.
  int64_t failure_look_ns = pc::kNever;
  // What the input could tell as the run ended.
  InputAtEnd input_at_end;
  // When the input's end is looked at next.
  int64_t end_look_ns = pc::kNever;
};
SessionState Session;

// The run's input and the watch on its clock: made by PrepareSession, handed
// to the readings and the UART, dropped by EndRun.
struct SessionInput {
  std::unique_ptr<Input> input;
  ClockWatch clock_watch;
  InputEnd end;
};
SessionInput Source;

template <typename List>
int64_t NextTime(const List& list, size_t next) {
  return next < list.size() ? list[next].first : pc::kNever;
}

int64_t SessionEvent(int64_t now_ns);

// The run ends through the program's own shut-down: ESC from now on, every
// 100 ms, as --run-for does. Counter's thread.
void EndRunNormally() {
  Session.output_failed = true;
  int64_t now = pc::Now();
  if (Session.next_esc_ns > now) {
    Session.next_esc_ns = now;
    pc::SetHostEvent(SessionEvent, now);
  }
}

// Runs on the counter's thread at machine times.
int64_t SessionEvent(int64_t now_ns) {
  auto& s = Session;
  while (s.next_key < s.keys.size() && s.keys[s.next_key].at_ns <= now_ns) {
    pc::KeyboardPush(s.keys[s.next_key].ch, s.keys[s.next_key].scan);
    ++s.next_key;
  }
  if (now_ns >= s.end_look_ns) s.end_look_ns = Source.end.Event(now_ns, RunReport.Measuring, Settings.Scans);
  while (now_ns >= s.next_esc_ns) {
    pc::KeyboardPush(pc::kEscKey.ch, pc::kEscKey.scan);
    s.next_esc_ns += kEscRepeatNs;
  }
  if (!TakeSnapshotsDue(now_ns)) EndRunNormally();
  while (NextTime(s.probes, s.next_probe) <= now_ns) s.probes[s.next_probe++].second();
  // The outputs go under their own names once the program has read
  // config.cfg and font.dat and begins to measure: a start-up stop replaces
  // nothing.
  if (now_ns >= s.place_ns) {
    s.started = RunReport.Measuring;
    s.place_ns = s.started ? pc::kNever : now_ns + kStartUpLookNs;
    if (s.started && !s.outputs.PutInPlace()) EndRunNormally();
  }
  // An output written on a thread of its own (the recording): a failure
  // there ends the run as a failed write of the log does.
  if (now_ns >= s.failure_look_ns) {
    const bool failed = s.outputs.Failed();
    s.failure_look_ns = failed ? pc::kNever : now_ns + kFailureLookNs;
    if (failed) EndRunNormally();
  }
  int64_t next_key = s.next_key < s.keys.size() ? s.keys[s.next_key].at_ns : pc::kNever;
  // Probes may press keys too.
  pc::Keyboard.script_pending.store(
      std::min({next_key, s.next_esc_ns, NextTime(s.probes, s.next_probe)}) != pc::kNever || Source.end.Ending());
  return std::min({next_key, s.next_esc_ns, NextSnapshotNs(), NextTime(s.probes, s.next_probe), s.place_ns,
                   s.failure_look_ns, s.end_look_ns});
}

bool stop_explained = false;

// A report that waits for a key before the program ends.
bool StopReportWaits() {
  return RunReport.Stop == StopReason::FileNotFound || RunReport.Stop == StopReason::PastEndOfFile;
}

// After a start-up stop: why, on standard error, once (it may have been
// said already when the stop report began to wait).
void ExplainStop() {
  if (stop_explained) return;
  const pc::DosState& dos = pc::Dos;
  const std::string file = Printable(dos.failed_file), directory = Printable(dos.failed_directory);
  const std::string last_file = Printable(dos.last_input_file), last_directory = Printable(dos.last_input_directory);
  if (RunReport.Stop == StopReason::ConfigLine) {
    // The configuration reader stopped on a line it does not take: its
    // message is on the screen, which file it was is said here.
    if (dos.last_input_file.empty()) return;
    stop_explained = true;
    Say("zentrolo: %s in %s was not taken: %s\n", last_file.c_str(), last_directory.c_str(),
        Printable(RunReport.StopText).c_str());
    return;
  }
  if (!StopReportWaits()) return;
  stop_explained = true;
  if (RunReport.Stop == StopReason::PastEndOfFile) {
    Say("zentrolo: %s in %s is too short: it ends before all its lines are read; "
        "put a complete one there\n",
        last_file.c_str(), last_directory.c_str());
  } else if (dos.failed_missing) {
    Say("zentrolo: %s was looked for in %s and is not there; "
        "'zentrolo --init' copies the shipped files there\n",
        file.c_str(), directory.c_str());
  } else {
    Say("zentrolo: %s in %s cannot be read: %s; %s\n", file.c_str(), directory.c_str(),
        Printable(dos.failed_reason).c_str(),
        dos.failed_reason.rfind("is ", 0) == 0 ? "put the file itself in its place"
                                               : "give it read permission (chmod a+r)");
  }
}

// The program shows its stop report and waits: the reason goes to standard
// error at once, as a user in front of the screen would read it.
void ExplainStopAtOnce() {
  if (!stop_explained && StopReportWaits()) ExplainStop();
}

template <typename List>
void SortByTime(List* list) {
  std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Each reading to the outputs, then to the watcher. Counter's thread.
void TakeReading(const ReadingSnapshot& reading) {
  if (!Session.outputs.Take(reading)) EndRunNormally();
  if (Session.watch) Session.watch(reading);
  // The end of the input may begin now.
  if (Source.end.Reading(reading, pc::Now(), LastGate.ticks, Settings.Scans)) {
    Session.end_look_ns = pc::Now();
    pc::SetHostEvent(SessionEvent, pc::Now());
  }
}

// Read once, as the run is prepared.
bool PlainPath(const SessionOptions& options) {
  const char* plain = std::getenv("ZENTROLO_PLAIN");
  return options.plain || (plain && *plain && std::string(plain) != "0");
}

void StartClock(const SessionOptions& options) {
  const InputClock& needs = Source.input->Clock();
  const int64_t cost = options.port_cost_given || needs.port_cost_ns == 0 ? options.port_cost_ns : needs.port_cost_ns;
  switch (options.clock_given ? options.clock : DefaultClock(options.input)) {
    case pc::ClockKind::Virtual: pc::ClockUseVirtual(cost); break;
    case pc::ClockKind::Paced: pc::ClockUsePaced(cost, needs.lag_bound_ns, needs.time_ns); break;
    case pc::ClockKind::Real: pc::ClockUseReal(); break;
  }
  Source.clock_watch.Watch(Source.input.get());
}

// FAST counting comes from the command tail or config.cfg, which the program
// reads before it wires the interface to its port: there a paced clock that
// no --clock asked for turns real.
pc::LineSource watched_source;
bool (*watched_plug)(uint16_t base) = nullptr;

bool PlugWatchingFastCounting(uint16_t base) {
  if (Settings.FastCounting && pc::Clock.kind != pc::ClockKind::Real) {
    pc::ClockSwitchToReal();
    Source.clock_watch.Watch(Source.input.get());
  }
  return !watched_plug || watched_plug(base);
}

const pc::LineSource* FastCountingWatched(const pc::LineSource* source, const SessionOptions& options) {
  if (!source || options.clock_given || pc::Clock.kind != pc::ClockKind::Paced) return source;
  watched_source = *source;
  watched_plug = source->on_plug;
  watched_source.on_plug = PlugWatchingFastCounting;
  return &watched_source;
}

// What the readings hold beside the count: the log's columns and the
// strip's figures follow it.
LogColumns ReadingsHold(const SessionOptions& options) {
  LogColumns hold;
  hold.averages = options.average_n > 0;
  hold.fit = Source.input->HasFit();
  hold.level = Source.input->HasLevel();
  hold.reference = Source.input->HasReference() || options.tone.reference_system;
  CardClockFigures card;
  hold.card = Source.input->CardClock(&card);
  hold.deviation = options.nominal_hz > 0 || options.nominal_first;
  hold.rf = HasDial(options.dial);
  // A SCPI client may set limits while the run goes on.
  hold.limits = options.limits.on || !options.scpi.empty();
  return hold;
}

// Returns false with *error set when the input or an output cannot be used.
// The options agree already: a channel, a tone or a recording is chosen only
// where the input has samples (the command line's rules).
bool PrepareSession(const SessionOptions& options, std::string* error) {
  Session = SessionState{};
  if (!ParseKeyScript(options.keys, &Session.keys, error)) return false;
  pc::MachineReset();
  ResetProgramState();
  InstallDosServices();
  const bool plain = PlainPath(options);
  InputOptions sampling;
  sampling.tone = options.tone;
  sampling.front_end = options.front_end;
  sampling.hysteresis = options.hysteresis;
  sampling.chunk_seed = options.chunk_seed;
  sampling.keep_samples = !options.record_path.empty();
  sampling.decode_ahead = !plain;
  sampling.tty = options.tty;
  sampling.port_io = options.port_io;
  Source.clock_watch.Stop();
  Source.input.reset();
  Source.input = MakeSource(options.input, sampling, error);
  if (!Source.input) return false;
  StartClock(options);
  pc::SetHamCommSource(FastCountingWatched(Source.input->Lines(), options));
  pc::Cpu.take_steady_reads = !plain;
  stop_explained = false;
  pc::Keyboard.typed_keys.store(options.keys_can_be_typed);
  pc::Keyboard.script_pending.store(!options.keys.empty() || options.run_for_ns >= 0 || !options.probes.empty());
  pc::KeyboardOnWait(ExplainStopAtOnce);
  pc::Dos.command_tail = options.tail;
  // The printer of the AUTHOR line: the first parallel port, or the file or
  // device the environment names.
  const char* printer = std::getenv("ZENTROLO_PRINTER");
  pc::Dos.printer_may_be_made = printer && *printer;
  pc::Dos.printer_path = pc::Dos.printer_may_be_made ? printer : "/dev/lp0";
  Session.run_for_ns = options.run_for_ns;
  Session.next_esc_ns = options.run_for_ns >= 0 ? options.run_for_ns : pc::kNever;
  pc::Dos.run_ends_ns = Session.next_esc_ns;
  Source.end.Start(Source.input.get(), options.hold_at_input_end && options.run_for_ns < 0);
  Session.end_look_ns = 0;
  Session.probes = options.probes;
  SortByTime(&Session.probes);
  RunOutputs::DropAll();
  if (!Session.outputs.Make(OutputSetup{options, ReadingsHold(options), Source.input.get()}, error)) return false;
  Session.watch = options.watch;
  ReadingsSetup readings;
  readings.average_n = options.average_n;
  readings.nominal_hz = options.nominal_hz;
  readings.nominal_first = options.nominal_first;
  readings.dial = options.dial;
  readings.channel = ChannelText(options.tone);
  readings.reference_hz = options.tone.reference_hz;
  readings.reference_system = options.tone.reference_system;
  readings.reference_tolerance_ppm = options.tone.reference_tolerance_ppm;
  readings.limits = options.limits;
  readings.sink = TakeReading;
  StartReadings(readings, Source.input.get(), &Source.clock_watch);
  if (Session.outputs.Places()) Session.place_ns = 0;
  if (Session.outputs.Looks()) Session.failure_look_ns = 0;
  pc::SetHostEvent(SessionEvent, 0);
  return true;
}

void TakeInputAtEnd() {
  InputAtEnd& end = Session.input_at_end;
  end.card_measured = Source.input->CardClock(&end.card);
  end.losses = Source.input->Losses();
}

// Runs the program on this thread until it ends; the outputs that grow
// during the run are finished at once. Returns its exit status.
int RunCounter(const SessionOptions& options) {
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
    pc::DosAbandonAll();
  }
  StopReadings();
  // A snapshot asked for a time the run never reached counts as an output
  // that could not be written.
  if (!TellSnapshotsNotTaken(pc::Now())) Session.output_failed = true;
  TakeInputAtEnd();
  status = Session.outputs.Finish(Finishing::AsTheRunEnds,
                                  OutputEnd{options, status, Session.started, Session.input_at_end});
  // A signal's status says more than the failed file.
  if (Session.output_failed && status == 0) status = kStatusOutputFailed;
  return status;
}

// The program has ended: the timed events off, and the input closes what
// it opened (the serial port, the capture, the file).
void EndRun() {
  StopReadings();
  pc::SetHamCommSource(nullptr);
  Source.clock_watch.Stop();
  Source.input.reset();
  pc::SetHostEvent(nullptr, 0);
}

Shown ShownOf(const SessionOptions& options) {
  const StripSetup strip = StripSetupOf(options, ReadingsHold(options), Source.input.get());
  return Shown{strip.source, strip.figures, strip.input, Source.end.Held()};
}

}  // namespace

StripSetup StripSetupOf(const SessionOptions& options, const LogColumns& hold, const Input* input) {
  StripSetup strip;
  strip.input = input;
  strip.figures = StripFigures{hold.averages, hold.level, hold.reference, hold.deviation,
                               hold.limits,   hold.rf,    hold.fit,       hold.card};
  strip.source = options.input.kind == InputKind::ConfiguredPort ? "default port" : options.input.text;
  for (const std::string& part : {ChannelText(options.tone), ReferenceText(options.tone)})
    if (!part.empty()) strip.source += ", " + part;
  return strip;
}

int RunSession(const SessionOptions& options, const Presenter& presenter) {
  std::string error;
  if (!PrepareSession(options, &error)) {
    Say("zentrolo: %s\n", Printable(error).c_str());
    EndRun();
    return kStatusUnusable;
  }
  if (presenter.open) presenter.open(ShownOf(options));
  int status = 0;
  if (presenter.show) {
    std::atomic<bool> finished{false};
    std::thread counter([&] {
      status = RunCounter(options);
      finished.store(true);
    });
    presenter.show(&finished);
    counter.join();
  } else {
    status = RunCounter(options);
  }
  EndRun();
  if (presenter.close) presenter.close();
  status = Session.outputs.Finish(Finishing::AfterPresenting,
                                  OutputEnd{options, status, Session.started, Session.input_at_end});
  RunOutputs::DropAll();
  if (status == 1) ExplainStop();
  // An output that failed says more than input that was lost; that, more
  // than a reading outside the limits.
  if (status == 0 && Session.input_at_end.losses.Any()) status = kStatusInputLost;
  // Any other status says more than a reading outside the limits.
  const LimitTotals outside = LimitsSinceStart();
  if (status == 0 && outside.below + outside.above > 0) status = kStatusOutsideLimits;
  return status;
}
