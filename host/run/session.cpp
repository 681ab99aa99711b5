#include "host/run/dos_services.h"
#include "host/run/session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/main_program.h"
#include "control/shutdown.h"
#include "host/run/key_script.h"
#include "host/remote/scpi_server.h"
#include "host/run/log.h"
#include "host/run/plot.h"
#include "host/readings/readings.h"
#include "host/run/snapshot.h"
#include "host/readings/messages.h"
#include "host/run/stability.h"
#include "host/inputs/audio_source.h"
#include "host/inputs/recorder.h"
#include "host/inputs/sources.h"
#include "host/inputs/stalls.h"
#include "host/inputs/tty_source.h"
#include "pc/machine.h"
#include "pc/new_file.h"
#include "pc/printable.h"
#include "records/settings.h"
#include "records/number_text.h"
#include "records/run_report.h"

namespace {

constexpr int64_t kEscRepeatNs = 100'000'000;
// How often the session looks whether the program is past its start-up,
// and whether the recording's writer has failed.
constexpr int64_t kStartUpLookNs = 1'000'000;
constexpr int64_t kRecordingLookNs = 100'000'000;

struct SessionState {
  std::vector<ScriptedKey> keys;
  size_t next_key = 0;
  int64_t run_for_ns = -1;
  int64_t next_esc_ns = pc::kNever;
  std::vector<std::pair<int64_t, std::string>> snaps;
  std::vector<pc::NewFile> snap_files;   // made at the start, one per snapshot
  size_t next_snap = 0;
  std::vector<std::pair<int64_t, std::function<void()>>> probes;
  size_t next_probe = 0;
  bool output_failed = false;       // a snapshot or the log could not be written
  // When to look next whether the log and the recording may go under their
  // own names (the program is past its start-up), and whether it is.
  int64_t place_ns = pc::kNever;
  bool started = false;
  int64_t recording_look_ns = pc::kNever;
};
SessionState Session;

// The run's input and the watch on its clock: made by PrepareSession, handed
// to the readings and the UART, dropped by EndSession.
struct SessionInput {
  std::unique_ptr<Input> input;
  ClockWatch clock_watch;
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
  while (now_ns >= s.next_esc_ns) {
    pc::KeyboardPush(pc::kEscKey.ch, pc::kEscKey.scan);
    s.next_esc_ns += kEscRepeatNs;
  }
  while (NextTime(s.snaps, s.next_snap) <= now_ns) {
    const std::string& file = s.snaps[s.next_snap].second;
    std::string reason;
    if (!WritePng(&s.snap_files[s.next_snap++], &reason)) {
      Say("zentrolo: cannot write the snapshot %s: %s; the run ends\n", Printable(file).c_str(),
          reason.c_str());
      EndRunNormally();
    }
  }
  while (NextTime(s.probes, s.next_probe) <= now_ns) s.probes[s.next_probe++].second();
  // The log and the recording go under their own names once the program
  // has read config.cfg and font.dat and begins to measure: a start-up stop
  // replaces nothing.
  if (now_ns >= s.place_ns) {
    s.started = RunReport.Measuring;
    s.place_ns = s.started ? pc::kNever : now_ns + kStartUpLookNs;
    if (s.started) {
      PutLogInPlace();
      RecordingPutInPlace();
    }
  }
  // The recording is written on a thread of its own: a failure there ends
  // the run as a failed write of the log does.
  if (now_ns >= s.recording_look_ns) {
    s.recording_look_ns = RecordingFailed() ? pc::kNever : now_ns + kRecordingLookNs;
    if (RecordingFailed()) EndRunNormally();
  }
  int64_t next_key = s.next_key < s.keys.size() ? s.keys[s.next_key].at_ns : pc::kNever;
  // Probes may press keys too.
  pc::Keyboard.script_pending.store(std::min({next_key, s.next_esc_ns, NextTime(s.probes, s.next_probe)}) !=
                                    pc::kNever);
  return std::min({next_key, s.next_esc_ns, NextTime(s.snaps, s.next_snap), NextTime(s.probes, s.next_probe),
                   s.place_ns, s.recording_look_ns});
}

bool stop_explained = false;

// A report that waits for a key before the program ends.
bool StopReportWaits() {
  return RunReport.Stop == StopReason::FileNotFound || RunReport.Stop == StopReason::PastEndOfFile;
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

// --scpi: the server, made with the outputs and closed as the run ends.
ScpiServerHandle remote;

// The readings after the log: the stability summary, the plot and the
// SCPI server.
void RunReading(const ReadingSnapshot& reading) {
  StabilityReading(reading);
  PlotReading(reading);
  if (remote) ScpiServerReading(remote.get(), reading);
}

// The server listens before the run begins, so that a port in use is said
// at once; it says where it listens, and when that is more than loopback.
bool StartRemote(const SessionOptions& options, std::string* error) {
  if (options.scpi.empty()) return true;
  ScpiServerSetup setup;
  if (!ParseScpiAddress(options.scpi, &setup.address, &setup.port, error)) {
    *error = "--scpi " + options.scpi + ": " + *error;
    return false;
  }
  setup.instrument.input = options.input.kind == InputKind::ConfiguredPort ? "the configured port" : options.input.text;
  setup.instrument.limits = options.limits;
  remote = StartScpiServer(setup, error);
  if (!remote) return false;
  const bool six = setup.address.find(':') != std::string::npos;
  const std::string where = (six ? "[" + setup.address + "]" : setup.address) + ":" + std::to_string(ScpiServerPort(*remote));
  if (IsLoopbackAddress(setup.address))
    Say("zentrolo: SCPI server on %s\n", where.c_str());
  else
    Say("zentrolo: SCPI server on %s, reachable from other machines: whoever reaches it reads the counter and "
        "sets its gate and limits\n", where.c_str());
  return true;
}

// What to do about a refused output, where its reason does not say it.
std::string WhatToTry(const std::string& reason) {
  auto ends = [&](const char* tail) {
    size_t n = std::strlen(tail);
    return reason.size() >= n && reason.compare(reason.size() - n, n, tail) == 0;
  };
  if (ends("not a regular file") || ends("which is not there") || ends("in a loop"))
    return "; give the name of a new or a regular file";
  if (reason == std::strerror(EPIPE)) return "; nothing reads standard output";
  if (reason.rfind("is ", 0) == 0 || reason.rfind("has ", 0) == 0 || reason.rfind("names ", 0) == 0 ||
      reason.rfind("belongs ", 0) == 0)
    return "";
  return "; give a file in a folder you can write, on a disk with room";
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

// The command tail as the program takes its keyword: blanks around it
// dropped, in any case.
bool TailIs(const std::string& tail, const char* keyword) {
  std::string word = TrimBlanks(tail);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == keyword;
}

struct Output {
  const char* what;   // "the log", "the plot", "the snapshot"; "" for Debug.log
  std::string name;
};

// Every file the run will write, as the messages name them.
std::vector<Output> OutputsOf(const SessionOptions& options) {
  std::vector<Output> outputs;
  if (!options.log_path.empty()) outputs.push_back({"the log", options.log_path});
  if (!options.plot_path.empty()) outputs.push_back({"the plot", options.plot_path});
  if (!options.summary_path.empty()) outputs.push_back({"the summary", options.summary_path});
  if (!options.record_path.empty()) outputs.push_back({"the recording", options.record_path});
  for (const auto& snap : options.snaps) outputs.push_back({"the snapshot", snap.second});
  if (TailIs(options.tail, "DEBUG")) outputs.push_back({"", "Debug.log"});
  return outputs;
}

// "the plot x.svg", "the log to standard output" (to: as the log's own messages say it).
std::string Described(const Output& o, bool to = false) {
  std::string where = o.name == "-" ? "standard output" : o.name;
  if (!*o.what) return where;
  return std::string(o.what) + (to && std::string(o.what) == "the log" ? " to " : " ") + where;
}

// Before anything is made: each output may be written, and no two of them
// write one file or stream.
bool OutputsAreSound(const SessionOptions& options, std::string* error) {
  const std::vector<Output> outputs = OutputsOf(options);
  std::vector<std::string> keys;
  for (const Output& o : outputs) {
    const pc::Target t = pc::CheckTarget(o.name);
    if (!t.refusal.empty()) {
      *error = "cannot write " + Described(o, true) + ": " + t.refusal + WhatToTry(t.refusal);
      return false;
    }
    keys.push_back(t.key);
  }
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (keys[i] == keys[j]) {
        *error = Described(outputs[j]) + " and " + Described(outputs[i]) +
                 " would write the same file; give each output a file of its own";
        return false;
      }
  return true;
}

// Every output is made now, so that whatever can fail fails before the run.
bool MakeOutputs(const SessionOptions& options, std::string* error) {
  if (!options.plot_path.empty()) {
    std::string title = options.input.kind == InputKind::ConfiguredPort ? "the configured port" : options.input.text;
    for (const std::string& part : {ChannelText(options.tone), ReferenceText(options.tone)})
      if (!part.empty()) title += ", " + part;
    if (!StartPlot(options.plot_path, title, error)) return false;
  }
  ReadingSink = RunReading;
  for (const auto& snap : Session.snaps) {
    Session.snap_files.emplace_back();
    if (!pc::NewFileOpen(&Session.snap_files.back(), snap.second, kPngMostBytes)) {
      *error = "cannot write the snapshot " + snap.second + ": " + Session.snap_files.back().failure +
               WhatToTry(Session.snap_files.back().failure);
      return false;
    }
  }
  std::string failure;
  if (TailIs(options.tail, "DEBUG") && !pc::DosPrepareOutput("Debug.log", &failure)) {
    *error = "cannot write Debug.log: " + failure + WhatToTry(failure);
    return false;
  }
  if (!StartStability(options.summary_path, error)) return false;
  // The recording begins with the sample that machine time 0 reads.
  if (!options.record_path.empty() &&
      !RecordingStart(options.record_path, std::llround(CaptureFrameAt(0)), error))
    return false;
  ReadingsSetup readings;
  readings.average_n = options.average_n;
  readings.nominal_hz = options.nominal_hz;
  readings.nominal_first = options.nominal_first;
  readings.channel = ChannelText(options.tone);
  readings.reference_hz = options.tone.reference_hz;
  readings.limits = options.limits;
  StartReadings(readings, Source.input.get(), &Source.clock_watch);
  if (!StartRemote(options, error)) return false;
  LogColumns columns;
  columns.averages = options.average_n > 0;
  columns.level = Source.input->HasLevel();
  columns.reference = Source.input->HasReference();
  columns.deviation = options.nominal_hz > 0 || options.nominal_first;
  columns.limits = options.limits.on || !options.scpi.empty();
  if (!StartLog(options.log_path, columns, options.log_format)) {
    std::string where = options.log_path == "-" ? "standard output" : options.log_path;
    *error = "cannot write the log to " + where + ": " + LogFailure() + WhatToTry(LogFailure());
    return false;
  }
  return true;
}

void DropOutputs() {
  remote.reset();
  StopLog();
  RecordingDrop();
  StopStability();
  StopPlot();
  ReadingSink = nullptr;
  for (auto& file : Session.snap_files) pc::NewFileAbandon(&file);
  pc::DosDropPreparedOutput();
}

// A snapshot asked for a time the run never reached is said, and counts as
// an output that could not be written.
void TellSnapshotsNotTaken() {
  auto& s = Session;
  for (size_t i = s.next_snap; i < s.snaps.size(); ++i) {
    Say("zentrolo: the snapshot %s at %.3f s was not taken: the run ended at %.3f s\n",
        Printable(s.snaps[i].second).c_str(), s.snaps[i].first * 1e-9, pc::Now() * 1e-9);
    pc::NewFileAbandon(&s.snap_files[i]);
    s.output_failed = true;
  }
  s.next_snap = s.snaps.size();
}

}  // namespace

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

bool PrepareSession(const SessionOptions& options, std::string* error) {
  Session = SessionState{};
  if (!ParseKeyScript(options.keys, &Session.keys, error)) return false;
  pc::MachineReset();
  ResetProgramState();
  InstallDosServices();
  const bool sampled = IsSampled(options.input);
  const std::string named = options.input.kind == InputKind::ConfiguredPort ? "(the configured port)" : options.input.text;
  if (!sampled && options.tone.channel != 0) {
    *error = "--channel reads a channel of wav:FILE or audio[:DEVICE], not of --input " + named;
    return false;
  }
  const bool banded = options.tone.near_hz > 0 || options.tone.reference_hz > 0;
  if (banded && (!sampled || options.front_end != SampleFrontEnd::Pitch)) {
    *error = std::string(options.tone.near_hz > 0 ? "--near" : "--reference") +
             " chooses a tone for the pitch front end: give --input wav:FILE or audio[:DEVICE] without "
             "--frontend comparator";
    return false;
  }
  if (!options.record_path.empty() && options.input.kind != InputKind::Audio) {
    *error = "--record writes what the sound card delivers: it takes --input audio[:DEVICE], not --input " + named;
    return false;
  }
  InputOptions sampling;
  sampling.tone = options.tone;
  sampling.front_end = options.front_end;
  sampling.hysteresis = options.hysteresis;
  sampling.keep_samples = !options.record_path.empty();
  Source.clock_watch.Stop();
  Source.input.reset();
  Source.input = MakeSource(options.input, sampling, error);
  if (!Source.input) return false;
  StartClock(options);
  pc::SetHamCommSource(FastCountingWatched(Source.input->Lines(), options));
  stop_explained = false;
  pc::Keyboard.typed_keys.store(options.keys_can_be_typed);
  pc::Keyboard.script_pending.store(!options.keys.empty() || options.run_for_ns >= 0 || !options.probes.empty());
  pc::Keyboard.on_wait = ExplainStopAtOnce;
  pc::Dos.command_tail = options.tail;
  // The printer of the AUTHOR line: the first parallel port, or the file or
  // device the environment names.
  const char* printer = std::getenv("ZENTROLO_PRINTER");
  pc::Dos.printer_may_be_made = printer && *printer;
  pc::Dos.printer_path = pc::Dos.printer_may_be_made ? printer : "/dev/lp0";
  Session.run_for_ns = options.run_for_ns;
  Session.next_esc_ns = options.run_for_ns >= 0 ? options.run_for_ns : pc::kNever;
  pc::Dos.run_ends_ns = Session.next_esc_ns;
  Session.snaps = options.snaps;
  SortByTime(&Session.snaps);
  Session.probes = options.probes;
  SortByTime(&Session.probes);
  DropOutputs();
  if (!OutputsAreSound(options, error) || !MakeOutputs(options, error)) {
    DropOutputs();
    return false;
  }
  OnLogFailure(EndRunNormally);
  if (!options.log_path.empty() || !options.record_path.empty()) Session.place_ns = 0;
  if (!options.record_path.empty()) Session.recording_look_ns = 0;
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
    pc::DosAbandonAll();
  }
  StopReadings();
  remote.reset();
  TellSnapshotsNotTaken();
  if (!FinishLog()) Session.output_failed = true;
  // A start-up stop recorded nothing that was measured: the old file stays.
  if (!Session.started) RecordingDrop();
  if (!RecordingFinish()) Session.output_failed = true;
  if (!pc::Dos.write_failure.empty()) {
    Say("zentrolo: cannot write %s\n", Printable(pc::Dos.write_failure).c_str());
    Session.output_failed = true;
  }
  // A signal's status says more than the failed file, and that more than a
  // reading outside the limits.
  if (Session.output_failed && status == 0) status = kStatusOutputFailed;
  const LimitTotals outside = LimitsSinceStart();
  if (status == 0 && outside.below + outside.above > 0) status = kStatusOutsideLimits;
  return status;
}

void EndSession() {
  ReadingSink = nullptr;
  StopReadings();
  remote.reset();
  StopLog();
  RecordingDrop();
  for (auto& file : Session.snap_files) pc::NewFileAbandon(&file);
  pc::DosDropPreparedOutput();
  // The input closes what it opened: the serial port, the capture, the file.
  pc::SetHamCommSource(nullptr);
  Source.clock_watch.Stop();
  Source.input.reset();
  pc::SetHostEvent(nullptr, 0);
}

const Input* SessionInput() { return Source.input.get(); }
