#include "app/option_rules.h"

#include <filesystem>
#include <vector>

#include "host/files/new_file.h"
#include "host/inputs/sources.h"
#include "pc/dos.h"

namespace {

bool Refuse(Refusal* refusal, const std::string& message, bool usage = true) {
  refusal->message = message;
  refusal->usage = usage;
  return false;
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
  return fs::weakly_canonical(fs::absolute(a, error), error) == fs::weakly_canonical(fs::absolute(b, error), error);
}

// The files the program reads; an output in their place would destroy them.
std::vector<std::string> InputFiles(const InputSpec& input) {
  // As the program will find them: CONFIG.CFG from a DOS disk is config.cfg.
  std::vector<std::string> files = {pc::DosNameInAnyCase("config.cfg"), pc::DosNameInAnyCase("font.dat")};
  // A capture device may be a file too (SDL's disk driver reads one); wav:-
  // reads standard input, which no output name can be.
  if ((input.kind == InputKind::Wav && input.argument != "-") ||
      (input.kind == InputKind::Audio && !input.argument.empty()))
    files.push_back(input.argument);
  return files;
}

// Every file named to be written; the log on standard output ("-") is none.
std::vector<std::string> OutputFiles(const SessionOptions& s) {
  std::vector<std::string> outputs;
  if (!s.log_path.empty() && s.log_path != "-") outputs.push_back(s.log_path);
  for (const auto& snap : s.snaps) outputs.push_back(snap.second);
  for (const auto& snap : s.window_snaps) outputs.push_back(snap.second);
  outputs.insert(outputs.end(), s.plot_paths.begin(), s.plot_paths.end());
  for (const std::string* path : {&s.summary_path, &s.record_path, &s.record_of_frequency_path})
    if (!path->empty()) outputs.push_back(*path);
  return outputs;
}

bool NoOutputOverAnInput(const std::vector<std::string>& outputs, const InputSpec& input, Refusal* refusal) {
  for (const std::string& output : outputs)
    for (const std::string& read : InputFiles(input))
      if (SameFile(output, read))
        return Refuse(refusal, "'" + output + "' is " + read + ", which the program reads; give another file to write");
  return true;
}

// The channel, the tone chosen and the recording need samples: an audio
// file or the sound card, the pitch front end, the sound card.
bool SamplesWhereNeeded(const SessionOptions& s, Refusal* refusal) {
  const bool sampled = IsSampled(s.input);
  const std::string named = s.input.kind == InputKind::ConfiguredPort ? "(the configured port)" : s.input.text;
  if (!sampled && s.tone.channel != 0)
    return Refuse(refusal, "--channel reads a channel of wav:FILE or audio[:DEVICE], not of --input " + named, false);
  const bool banded = s.tone.near_hz > 0 || s.tone.reference_hz > 0;
  if (banded && (!sampled || s.front_end != SampleFrontEnd::Pitch))
    return Refuse(refusal,
                  std::string(s.tone.near_hz > 0 ? "--near" : "--reference") +
                      " chooses a tone for the pitch front end: give --input wav:FILE or audio[:DEVICE] without "
                      "--frontend comparator",
                  false);
  if (s.tone.reference_system && s.input.kind != InputKind::Audio)
    return Refuse(refusal,
                  "--reference system corrects by the sound card's clock against the system clock: it takes --input "
                  "audio[:DEVICE], not --input " + named,
                  false);
  if (!s.record_path.empty() && s.input.kind != InputKind::Audio)
    return Refuse(refusal,
                  "--record writes what the sound card delivers: it takes --input audio[:DEVICE], not --input " + named,
                  false);
  return true;
}

// An output written as a stream onto standard output takes it: the bell,
// the line display and the last screen then go to standard error.
void NoteStreams(const std::vector<std::string>& outputs, AppOptions* options) {
  for (const std::string& output : outputs) {
    const int stream = StreamOf(output);
    options->output_streams = options->output_streams || stream >= 0;
    options->stdout_taken = options->stdout_taken || stream == 1;
  }
  if (options->session.log_path == "-") options->output_streams = options->stdout_taken = true;
}

// A live input (the sound card, a serial port) has no virtual time: the
// virtual clock would run ahead of it and read what has not come yet.
bool ClockFitsTheInput(const SessionOptions& s, Refusal* refusal) {
  const InputKind kind = s.input.kind;
  const bool live = kind == InputKind::Audio || kind == InputKind::Tty || kind == InputKind::Port ||
                    kind == InputKind::ConfiguredPort;
  if (!live || !s.clock_given || s.clock != pc::ClockKind::Virtual) return true;
  const std::string named = kind == InputKind::ConfiguredPort ? "the configured port" : "--input " + s.input.text;
  return Refuse(refusal,
                "--clock virtual runs as fast as the PC can, ahead of what " + named +
                    " delivers in real time: leave --clock out (or give paced or real); a recording of it plays on "
                    "the virtual clock with --input wav:FILE",
                false);
}

// The calibration reads the reference where one is tracked: it must be
// the tone stated.
bool CalibrationFitsTheReference(const OptionTexts& texts, const AppOptions& options, Refusal* refusal) {
  if (options.calibrate_hz <= 0 || texts.reference.empty()) return true;
  if (options.calibrate_channel > 0) return Refuse(refusal, "--calibrate HZ@N is the reference: leave --reference out");
  if (options.session.tone.reference_hz == options.calibrate_hz) return true;
  return Refuse(refusal, "--calibrate HZ with --reference HZ calibrates on the reference: give both the same HZ, or "
                         "leave --reference out to calibrate on the input's tone");
}

}  // namespace

bool OptionsAgree(const OptionTexts& texts, AppOptions* options, Refusal* refusal) {
  SessionOptions& s = options->session;
  const std::vector<std::string> outputs = OutputFiles(s);
  if (!NoOutputOverAnInput(outputs, s.input, refusal)) return false;
  if (!CalibrationFitsTheReference(texts, *options, refusal)) return false;
  if (!texts.log_format.empty() && s.log_path.empty())
    return Refuse(refusal,
                  "--log-format says how the log is written: give --log FILE (or --log - for standard output) too");
  // The sign of the audio is never guessed.
  if (!texts.dial.empty() && texts.sideband.empty())
    return Refuse(refusal,
                  "--dial needs --sideband usb or lsb: the radio frequency is dial + audio on the upper "
                  "sideband, dial - audio on the lower");
  if (texts.dial.empty() && !texts.sideband.empty())
    return Refuse(refusal, "--sideband goes with --dial HZ, the receiver's dial frequency");
  if (!SamplesWhereNeeded(s, refusal) || !ClockFitsTheInput(s, refusal)) return false;
  NoteStreams(outputs, options);
  // A recording to plot is measured at once, without a window.
  if (!s.plot_paths.empty() && options->display == "auto" && s.input.kind == InputKind::Wav) options->display = "none";
  return true;
}
