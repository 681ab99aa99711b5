#include "host/run/outputs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/inputs/audio_source.h"
#include "host/inputs/real_sources.h"
#include "host/inputs/sources.h"
#include "host/inputs/card_clock.h"
#include "host/inputs/recorder.h"
#include "host/inputs/system_clock.h"
#include "host/readings/messages.h"
#include "host/remote/scpi_server.h"
#include "host/run/frequency_record.h"
#include "host/run/plot.h"
#include "host/run/session.h"
#include "host/run/snapshot.h"
#include "host/run/stability.h"
#include "pc/dos.h"
#include "host/files/new_file.h"
#include "pc/printable.h"
#include "pc/video.h"
#include "records/number_text.h"

// One output. Any step but on may be null: the output has no such step.
struct OutputRow {
  const char* what;      // as messages name it: "the log"; "" where its name says it (Debug.log)
  const char* writing;   // "cannot write ..." names it so where that differs ("the log to"); else null
  // The options ask for it.
  bool (*on)(const SessionOptions& options);
  // The files or streams it writes, each checked before anything is made.
  std::vector<std::string> (*names)(const SessionOptions& options);
  // Where it is made among the others (lowest first): those that set room
  // aside first, the log last, whose header is the first byte a stream shows.
  int made;
  // Made at the start, before anything runs: false with *error the whole
  // message, and nothing left behind.
  bool (*make)(const OutputSetup& setup, std::string* error);
  // A reading (not a hold's redraw), on the counter's thread; allocates
  // nothing. False when this reading made it fail (said on stderr): the run
  // then ends as ESC ends it, with exit status 3.
  bool (*take)(const ReadingSnapshot& reading);
  // Once the program is past its start-up: under its own name from now on.
  // False as take's false.
  bool (*place)();
  // For an output written by a thread of its own: true once that failed
  // (said on stderr); looked at every 100 ms of machine time, and the run
  // then ends as take's false ends it.
  bool (*failed)();
  Finishing finishing;
  // False when it could not be written whole: *error is said on stderr
  // (nothing where it was said already) and the exit status is 3.
  bool (*finish)(const OutputEnd& end, std::string* error);
  // Forgotten: what was not put in place is removed, the target left as it was.
  void (*drop)();
};

namespace {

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

// The command tail as the program takes its keyword: blanks around it
// dropped, in any case.
bool TailIs(const std::string& tail, const char* keyword) {
  std::string word = TrimBlanks(tail);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == keyword;
}

std::vector<std::string> NameIf(const std::string& path) {
  if (path.empty()) return {};
  return {path};
}

// ---- the log ----

bool LogOn(const SessionOptions& o) { return !o.log_path.empty(); }
std::vector<std::string> LogNames(const SessionOptions& o) { return {o.log_path}; }

bool MakeLog(const OutputSetup& setup, std::string* error) {
  const std::string& path = setup.options.log_path;
  if (StartLog(path, setup.columns, setup.options.log_format)) return true;
  const std::string where = path == "-" ? "standard output" : path;
  *error = "cannot write the log to " + where + ": " + LogFailure() + WhatToTry(LogFailure());
  return false;
}

bool FinishTheLog(const OutputEnd&, std::string*) { return FinishLog(); }
void DropLog() { FinishLog(); }

// ---- the plot ----

bool PlotOn(const SessionOptions& o) { return !o.plot_paths.empty(); }
std::vector<std::string> PlotNames(const SessionOptions& o) { return o.plot_paths; }

bool MakePlot(const OutputSetup& setup, std::string* error) {
  const SessionOptions& o = setup.options;
  std::string title = o.input.kind == InputKind::ConfiguredPort ? "the configured port" : o.input.text;
  for (const std::string& part : {ChannelText(o.tone), ReferenceText(o.tone)})
    if (!part.empty()) title += ", " + part;
  return StartPlot(o.plot_paths, title, error);
}

bool TakePlot(const ReadingSnapshot& reading) {
  PlotReading(reading);
  return true;
}

bool FinishThePlot(const OutputEnd&, std::string* error) { return FinishPlot(error); }

// ---- the text screen left at the end ----

bool ScreenOn(const SessionOptions& o) { return o.screen_to != nullptr; }

bool PrintTextScreen(const OutputEnd& end, std::string*) {
  if (!pc::VideoIsText()) return true;
  static char text[pc::kTextRows * (pc::kTextColumns + 1) + 1];
  pc::VideoTextDump(text, sizeof text);
  std::fputs(text, end.options.screen_to);
  std::fflush(end.options.screen_to);
  return true;
}

// ---- the stability summary: told at the end of every run ----

bool SummaryOn(const SessionOptions&) { return true; }
std::vector<std::string> SummaryNames(const SessionOptions& o) { return NameIf(o.summary_path); }

bool MakeSummary(const OutputSetup& setup, std::string* error) {
  StabilitySetup stability;
  stability.dial = setup.options.dial;
  return StartStability(setup.options.summary_path, error, stability);
}

bool TakeSummary(const ReadingSnapshot& reading) {
  StabilityReading(reading);
  return true;
}

// A start-up stop measured nothing: nothing is told, no file written.
bool FinishSummary(const OutputEnd& end, std::string* error) {
  if (end.status == 1) {
    StopStability();
    return true;
  }
  return FinishStability(end.options.summary_to, error);
}

// ---- the live input's account: told after the summary ----

bool InputAccountOn(const SessionOptions& o) { return o.input.kind == InputKind::Audio && o.summary_to; }

// What the sound card's stream lost, and its clock against the system's.
bool TellInputAccount(const OutputEnd& end, std::string*) {
  if (end.status == 1) return true;
  std::FILE* to = end.options.summary_to;
  const InputLosses& lost = end.input.losses;
  if (lost.Any()) {
    char gaps[96] = "", gone[64] = "";
    if (lost.gaps > 0)
      std::snprintf(gaps, sizeof gaps, "%d gap%s in the sound card's stream (%.2f s in all)", lost.gaps,
                    lost.gaps == 1 ? "" : "s", lost.gap_seconds);
    if (lost.lost > 0)
      std::snprintf(gone, sizeof gone, "the sound server gone %d time%s", lost.lost, lost.lost == 1 ? "" : "s");
    std::fprintf(to, "Input lost: %s%s%s; the gates it touched are marked gap or input-lost (exit status %d)\n", gaps,
                 *gaps && *gone ? ", " : "", gone, kStatusInputLost);
  }
  const CardClockFigures& card = end.input.card;
  if (end.input.card_measured && card.known)
    std::fprintf(to, "The sound card's clock: %+.3f ± %.3f ppm against the system clock (95 %%, over %.0f s)",
                 card.ppm, card.u_ppm, card.seconds);
  else if (end.input.card_measured)
    std::fprintf(to, "The sound card's clock: not measured (%d s of an unbroken stream needed)",
                 static_cast<int>(kCardClockLeastBins * kCardClockBinSeconds));
  if (end.input.card_measured)
    std::fprintf(to, "; the system clock is %s\n", SystemClockText(ReadSystemClockSync()).c_str());
  std::fflush(to);
  return true;
}

// ---- the frequency record for the time tools ----

bool FrequencyRecordOn(const SessionOptions& o) { return !o.record_of_frequency_path.empty(); }
std::vector<std::string> FrequencyRecordNames(const SessionOptions& o) { return {o.record_of_frequency_path}; }

bool MakeFrequencyRecord(const OutputSetup& setup, std::string* error) {
  return StartFrequencyRecord(setup.options.record_of_frequency_path, error);
}

// A start-up stop measured nothing: no file written.
bool FinishTheFrequencyRecord(const OutputEnd& end, std::string* error) {
  if (end.status == 1) {
    StopFrequencyRecord();
    return true;
  }
  return FinishFrequencyRecord(error);
}

// ---- the recording of the sound card ----

bool RecordingOn(const SessionOptions& o) { return !o.record_path.empty(); }
std::vector<std::string> RecordingNames(const SessionOptions& o) {
  return {o.record_path, RecordingGapsName(o.record_path)};
}

// The recording begins with the sample that machine time 0 reads.
bool MakeRecording(const OutputSetup& setup, std::string* error) {
  return RecordingStart(setup.options.record_path, std::llround(CaptureFrameAt(0)), error);
}

// A failure here is found as the writer's are, by its look.
bool PlaceRecording() {
  RecordingPutInPlace();
  return true;
}

// A start-up stop recorded nothing that was measured: the old file stays.
bool FinishRecording(const OutputEnd& end, std::string*) {
  if (!end.placed) RecordingDrop();
  return RecordingFinish();
}

// ---- the snapshots: taken by the session at their machine times ----

bool SnapshotsOn(const SessionOptions& o) { return !o.snaps.empty() || !o.window_snaps.empty(); }

std::vector<std::string> SnapshotNames(const SessionOptions& o) {
  std::vector<std::string> names;
  for (const auto& snap : o.snaps) names.push_back(snap.second);
  for (const auto& snap : o.window_snaps) names.push_back(snap.second);
  return names;
}

bool MakeSnapshots(const OutputSetup& setup, std::string* error) {
  SnapshotPlan plan{setup.options.snaps, setup.options.window_snaps, setup.options.window};
  plan.window.strip = StripSetupOf(setup.options, setup.columns, setup.input);
  std::string name, reason;
  if (StartSnapshots(plan, &name, &reason)) return true;
  *error = "cannot write the snapshot " + name + ": " + reason + WhatToTry(reason);
  return false;
}

// ---- Debug.log: written by the program's shut-down with DEBUG ----

bool DebugLogOn(const SessionOptions& o) { return TailIs(o.tail, "DEBUG"); }
std::vector<std::string> DebugLogNames(const SessionOptions&) { return {"Debug.log"}; }

bool MakeDebugLog(const OutputSetup&, std::string* error) {
  std::string failure;
  if (pc::DosPrepareOutput("Debug.log", &failure)) return true;
  *error = "cannot write Debug.log: " + failure + WhatToTry(failure);
  return false;
}

bool FinishDebugLog(const OutputEnd&, std::string* error) {
  if (pc::Dos.write_failure.empty()) return true;
  *error = "cannot write " + pc::Dos.write_failure;
  return false;
}

// ---- the SCPI server: it reads the readings as the log does ----

ScpiServerHandle remote;

bool RemoteOn(const SessionOptions& o) { return !o.scpi.empty(); }

// It listens before the run begins, so that a port in use is said at once,
// and says where; more than loopback is said to be so.
bool MakeRemote(const OutputSetup& setup, std::string* error) {
  const SessionOptions& o = setup.options;
  ScpiServerSetup server;
  if (!ParseScpiAddress(o.scpi, &server.address, &server.port, error)) {
    *error = "--scpi " + o.scpi + ": " + *error;
    return false;
  }
  server.instrument.input = o.input.kind == InputKind::ConfiguredPort ? "the configured port" : o.input.text;
  server.instrument.limits = o.limits;
  remote = StartScpiServer(server, error);
  if (!remote) return false;
  const bool six = server.address.find(':') != std::string::npos;
  const std::string where =
      (six ? "[" + server.address + "]" : server.address) + ":" + std::to_string(ScpiServerPort(*remote));
  if (IsLoopbackAddress(server.address))
    Say("zentrolo: SCPI server on %s\n", where.c_str());
  else
    Say("zentrolo: SCPI server on %s, reachable from other machines: whoever reaches it reads the counter and "
        "sets its gate and limits\n",
        where.c_str());
  return true;
}

bool TakeRemote(const ReadingSnapshot& reading) {
  ScpiServerReading(remote.get(), reading);
  return true;
}

// The run has ended: every connection closes, a client waiting for a
// reading with it.
bool FinishRemote(const OutputEnd&, std::string*) {
  remote.reset();
  return true;
}

void DropRemote() { remote.reset(); }

// Every output, in the order they are named and checked; they are finished
// in this order too (the plot is drawn before the summary is told: it reads
// the summary's figures).
const OutputRow kRows[] = {
    {.what = "the log", .writing = "the log to", .on = LogOn, .names = LogNames, .made = 6, .make = MakeLog,
     .take = LogReading, .place = PutLogInPlace, .failed = nullptr, .finishing = Finishing::AsTheRunEnds,
     .finish = FinishTheLog, .drop = DropLog},
    {.what = "the plot", .writing = nullptr, .on = PlotOn, .names = PlotNames, .made = 1, .make = MakePlot,
     .take = TakePlot, .place = nullptr, .failed = nullptr, .finishing = Finishing::AfterPresenting,
     .finish = FinishThePlot, .drop = StopPlot},
    {.what = "the text screen", .writing = nullptr, .on = ScreenOn, .names = nullptr, .made = 0, .make = nullptr,
     .take = nullptr, .place = nullptr, .failed = nullptr, .finishing = Finishing::AfterPresenting,
     .finish = PrintTextScreen, .drop = nullptr},
    {.what = "the summary", .writing = nullptr, .on = SummaryOn, .names = SummaryNames, .made = 4,
     .make = MakeSummary, .take = TakeSummary, .place = nullptr, .failed = nullptr,
     .finishing = Finishing::AfterPresenting, .finish = FinishSummary, .drop = StopStability},
    {.what = "the input's account", .writing = nullptr, .on = InputAccountOn, .names = nullptr, .made = 0,
     .make = nullptr, .take = nullptr, .place = nullptr, .failed = nullptr, .finishing = Finishing::AfterPresenting,
     .finish = TellInputAccount, .drop = nullptr},
    {.what = "the frequency record", .writing = nullptr, .on = FrequencyRecordOn, .names = FrequencyRecordNames,
     .made = 4, .make = MakeFrequencyRecord, .take = FrequencyRecordReading, .place = nullptr, .failed = nullptr,
     .finishing = Finishing::AsTheRunEnds, .finish = FinishTheFrequencyRecord, .drop = StopFrequencyRecord},
    {.what = "the recording", .writing = nullptr, .on = RecordingOn, .names = RecordingNames, .made = 5,
     .make = MakeRecording, .take = nullptr, .place = PlaceRecording, .failed = RecordingFailed,
     .finishing = Finishing::AsTheRunEnds, .finish = FinishRecording, .drop = RecordingDrop},
    {.what = "the snapshot", .writing = nullptr, .on = SnapshotsOn, .names = SnapshotNames, .made = 2,
     .make = MakeSnapshots, .take = nullptr, .place = nullptr, .failed = nullptr,
     .finishing = Finishing::AsTheRunEnds, .finish = nullptr, .drop = DropSnapshots},
    {.what = "", .writing = nullptr, .on = DebugLogOn, .names = DebugLogNames, .made = 3, .make = MakeDebugLog,
     .take = nullptr, .place = nullptr, .failed = nullptr, .finishing = Finishing::AsTheRunEnds,
     .finish = FinishDebugLog, .drop = pc::DosDropPreparedOutput},
    {.what = "the SCPI server", .writing = nullptr, .on = RemoteOn, .names = nullptr, .made = 0,
     .make = MakeRemote, .take = TakeRemote, .place = nullptr, .failed = nullptr,
     .finishing = Finishing::AsTheRunEnds, .finish = FinishRemote, .drop = DropRemote},
};

struct Named {
  const OutputRow* row;
  std::string name;
};

// "the plot x.svg", "the log to standard output" (writing: as "cannot write" says it).
std::string Described(const Named& n, bool writing = false) {
  const std::string where = n.name == "-" ? "standard output" : n.name;
  if (!*n.row->what) return where;
  return std::string(writing && n.row->writing ? n.row->writing : n.row->what) + " " + where;
}

// Before anything is made: each name may be written, and no two of them
// write one file or stream.
bool NamesAreSound(const std::vector<const OutputRow*>& rows, const SessionOptions& options, std::string* error) {
  std::vector<Named> named;
  for (const OutputRow* row : rows)
    if (row->names)
      for (std::string& name : row->names(options)) named.push_back({row, std::move(name)});
  std::vector<std::string> keys;
  for (const Named& n : named) {
    const Target t = CheckTarget(n.name);
    if (!t.refusal.empty()) {
      *error = "cannot write " + Described(n, true) + ": " + t.refusal + WhatToTry(t.refusal);
      return false;
    }
    keys.push_back(t.key);
  }
  for (size_t i = 0; i < named.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (keys[i] == keys[j]) {
        *error = Described(named[j]) + " and " + Described(named[i]) +
                 " would write the same file; give each output a file of its own";
        return false;
      }
  return true;
}

}  // namespace

bool RunOutputs::Make(const OutputSetup& setup, std::string* error) {
  rows_.clear();
  for (const OutputRow& row : kRows)
    if (row.on(setup.options)) rows_.push_back(&row);
  if (!NamesAreSound(rows_, setup.options, error)) {
    rows_.clear();
    return false;
  }
  std::vector<const OutputRow*> making = rows_;
  std::stable_sort(making.begin(), making.end(), [](const auto* a, const auto* b) { return a->made < b->made; });
  for (const OutputRow* row : making)
    if (row->make && !row->make(setup, error)) {
      DropAll();
      rows_.clear();
      return false;
    }
  return true;
}

bool RunOutputs::Take(const ReadingSnapshot& reading) const {
  bool well = true;
  for (const OutputRow* row : rows_)
    if (row->take && !row->take(reading)) well = false;
  return well;
}

bool RunOutputs::PutInPlace() const {
  bool well = true;
  for (const OutputRow* row : rows_)
    if (row->place && !row->place()) well = false;
  return well;
}

bool RunOutputs::Failed() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const auto* row) { return row->failed && row->failed(); });
}

bool RunOutputs::Places() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const auto* row) { return row->place != nullptr; });
}

bool RunOutputs::Looks() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const auto* row) { return row->failed != nullptr; });
}

int RunOutputs::Finish(Finishing when, const OutputEnd& end) const {
  int status = end.status;
  for (const OutputRow* row : rows_) {
    if (row->finishing != when || !row->finish) continue;
    std::string error;
    if (row->finish(OutputEnd{end.options, status, end.placed, end.input}, &error)) continue;
    if (!error.empty()) Say("zentrolo: %s\n", Printable(error).c_str());
    // A signal's status says more than the failed file.
    if (status == 0) status = kStatusOutputFailed;
  }
  return status;
}

void RunOutputs::DropAll() {
  for (const OutputRow& row : kRows)
    if (row.drop) row.drop();
}
