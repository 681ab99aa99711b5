#include "app/options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "host/run/key_script.h"
#include "pc/dos.h"
#include "pc/new_file.h"
#include "pc/printable.h"
#include "host/run/plot.h"
#include "host/inputs/recorder.h"
#include "host/inputs/sources.h"
#include "host/remote/scpi_server.h"

namespace {

constexpr const char* kFooter = R"(Keywords (one, in any case): FAST, TEST [address], CLEAR1, DEFSEG, NOHAMOFF,
NODETACH, CLEAR2, DEBUG, AUTHOR, CLEAR3.

Examples:
  zentrolo --input demo                      the built-in demonstration signal
  zentrolo --input none                      an empty bus (nothing connected)
  zentrolo --input tone:1000                 a steady 1000 Hz square wave
  zentrolo --input sweep:400:3000:20         a tone gliding from 400 Hz to 3 kHz in 20 s, and back
  zentrolo --input wav:tone.wav              a recording: one edge per period of its strongest tone's fundamental
  zentrolo --input wav:tone.wav --frontend comparator
                                             the same through a plain comparator, as the interface has
  zentrolo --input audio                     the sound card's default capture device, read the same way
  zentrolo --input audio --log beacon.csv --record beacon.wav
                                             the same, each reading in beacon.csv as its gate ends
                                             (tail -f beacon.csv follows it), the sound in beacon.wav
  zentrolo --input wav:beacon.wav --clock virtual
                                             that recording again, with the live run's readings
  zentrolo --input tty:/dev/ttyUSB0          a HamComm on a serial adapter
  zentrolo --input port                      direct port I/O on a legacy UART (root)
  zentrolo --input tone:1000 --clock virtual --display none --run-for 5s --log out.csv DEBUG
                                             five seconds of machine time at once, each reading in
                                             out.csv, the debug report in Debug.log
  zentrolo --input wav:osc.wav --clock virtual --run-for 600s --summary adev.csv --plot osc.png
                                             ten minutes of a recording: its Allan deviation in adev.csv
                                             and on standard error, its frequency over time in osc.png)";

// Options that take no value.
bool IsFlag(const std::string& name) {
  return name == "--help" || name == "--version" || name == "--init" || name == "--aspect" ||
         name == "--no-aspect" || name == "--fullscreen" || name == "--user-folder";
}

// Above this cost per port access the interrupts' own accesses take longer
// than a tick, and a run never gets past them.
constexpr long long kMaxPortCostNs = 50'000;

// real, virtual[:NS] or paced[:NS].
bool ParseClock(const std::string& text, SessionOptions* session) {
  session->clock_given = true;
  if (text == "real") {
    session->clock = pc::ClockKind::Real;
    return true;
  }
  const std::string kind = text.substr(0, text.find(':'));
  if (kind != "virtual" && kind != "paced") return false;
  session->clock = kind == "paced" ? pc::ClockKind::Paced : pc::ClockKind::Virtual;
  if (kind.size() == text.size()) return true;
  char* end = nullptr;
  long long ns = std::strtoll(text.c_str() + kind.size() + 1, &end, 10);
  if (!end || *end != '\0' || ns <= 0 || ns > kMaxPortCostNs || !std::isdigit(static_cast<unsigned char>(text[kind.size() + 1])))
    return false;
  session->port_cost_ns = ns;
  session->port_cost_given = true;
  return true;
}

// A number option's value, checked here rather than by CLI11 so that NaN and
// the infinities are refused too.
struct NumberCheck {
  const char* option;
  double value;
  double low, high;
  const char* range;   // in words, e.g. "from 0 to 1"
};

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
  if (input.kind == InputKind::Wav) files.push_back(input.argument);
  return files;
}

bool EndsInPng(const std::string& name) {
  PlotFormat format;
  return PlotFormatOf(name, &format) && format == PlotFormat::Png;
}

// --channel: 1-based, left and right the first two, mix the sum.
bool ParseChannel(const std::string& text, ToneChoice* tone) {
  constexpr int kMostChannels = 64;
  tone->channel_name = text;
  if (text == "left" || text == "right" || text == "mix") {
    tone->channel = text == "left" ? 1 : text == "right" ? 2 : kMixChannels;
    return true;
  }
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || n < 1 || n > kMostChannels) return false;
  tone->channel = static_cast<int>(n);
  return true;
}

// A frequency in Hz: above 0, at most 1 MHz.
bool ParseHz(const std::string& text, double* hz) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e6) return false;
  *hz = value;
  return true;
}

bool ParseNear(const std::string& text, ToneChoice* tone) {
  const size_t colon = text.find(':');
  if (!ParseHz(text.substr(0, colon), &tone->near_hz)) return false;
  return colon == std::string::npos || ParseHz(text.substr(colon + 1), &tone->near_width_hz);
}

bool ParseReference(const std::string& text, ToneChoice* tone) {
  const size_t at = text.find('@');
  if (!ParseHz(text.substr(0, at), &tone->reference_hz)) return false;
  if (at == std::string::npos) return true;
  ToneChoice channel;
  if (!ParseChannel(text.substr(at + 1), &channel) || channel.channel == kMixChannels) return false;
  tone->reference_channel = channel.channel;
  return true;
}

// --calibrate HZ, or HZ@N: the reference on channel N, tracked as
// --reference HZ@N is.
bool ParseCalibrate(const std::string& text, AppOptions* options) {
  ToneChoice reference;
  if (!ParseReference(text, &reference) || reference.reference_hz < 1) return false;
  options->calibrate_hz = reference.reference_hz;
  options->calibrate_channel = reference.reference_channel;
  if (reference.reference_channel > 0) options->session.tone.reference_hz = reference.reference_hz;
  if (reference.reference_channel > 0) options->session.tone.reference_channel = reference.reference_channel;
  return true;
}

// --limits LO:HI: two frequencies, LO at most HI.
bool ParseLimits(const std::string& text, LimitBand* band) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto number = [](const std::string& part, double* hz) {
    char* end = nullptr;
    *hz = std::strtod(part.c_str(), &end);
    return !part.empty() && end && *end == '\0' && std::isfinite(*hz) && *hz >= 0 && *hz <= kLimitMostHz;
  };
  if (!number(text.substr(0, colon), &band->low_hz) || !number(text.substr(colon + 1), &band->high_hz)) return false;
  band->on = true;
  return band->low_hz <= band->high_hz;
}

bool ParseNominal(const std::string& text, SessionOptions* session) {
  if (text == "first") {
    session->nominal_first = true;
    return true;
  }
  return ParseHz(text, &session->nominal_hz);
}

// Values from the command line are shown escaped: a name holding a control
// character could otherwise rewrite the terminal the message lands on.
int Usage(const std::string& message) {
  std::fprintf(stderr, "zentrolo: %s\nUsage: zentrolo [OPTIONS] [KEYWORD ...]; see zentrolo --help\n",
               Printable(message).c_str());
  return 2;
}

}  // namespace

int ParseOptions(int argc, char** argv, AppOptions* options) {
  // Words beginning with "--" are options wherever they stand; the rest,
  // joined by single blanks, is the command tail.
  std::vector<std::string> option_words;
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") {
      for (++i; i < argc; ++i) tail += (tail.empty() ? "" : " ") + std::string(argv[i]);
      break;
    }
    if (word == "-h" || word == "-V") word = word == "-h" ? "--help" : "--version";
    if (word.rfind("--", 0) == 0) {
      if (word.size() > 2 && word.back() == '=')
        return Usage(word.substr(0, word.size() - 1) + " needs a value; leave the option out for its default");
      option_words.push_back(word);
      if (word.find('=') == std::string::npos && !IsFlag(word) && i + 1 < argc) option_words.push_back(argv[++i]);
      continue;
    }
    tail += (tail.empty() ? "" : " ") + word;
  }

  CLI::App app{"Zentrolo 1.5: an audio-frequency counter for a HamComm interface on a serial port", "zentrolo"};
  app.footer(kFooter);
  app.set_version_flag("-V,--version", "Zentrolo 1.5");
  std::string input, clock, display = "auto", keys, run_for, log, frontend = "pitch";
  std::vector<std::string> snaps, window_snaps;
  std::string calibrate_for, channel, nominal, near, reference, calibrate;
  std::string scpi, limits, log_format = "csv";
  app.add_option("--input", input,
                 "none | tone:HZ | sweep:LO:HI:SECONDS | demo | wav:FILE | audio[:DEVICE] | tty:DEVICE | port\n"
                 "(default: the configured COM port's tty)");
  app.add_option("--clock", clock,
                 "paced[:NS] | virtual[:NS] | real: the machine clock. virtual: NS of machine time per\n"
                 "port access, 1 to 50000, as fast as the PC can; paced: the same, held to real time\n"
                 "(the PC sleeps while ahead, a stall costs no reading); real: the PC's own clock and\n"
                 "polling speed. NS by default 1000; for an audio file and the sound card a quarter\n"
                 "of the sample period less 100, e.g. 5569 at 44.1 kHz. Default: paced for files, the\n"
                 "sound card and generated signals, real for tty:, port and FAST counting");
  app.add_option("--display", display,
                 "auto | window | line | none (auto: the window on an X or Wayland display,\n"
                 "else the readings as lines in the terminal)")
      ->check(CLI::IsMember({"auto", "window", "line", "none"}));
  app.add_option("--keys", keys, "key presses at machine times: AT=KEY,... (KEY: a character, esc, space,\n"
                                 "enter, f1, pgup, pgdn, comma)");
  app.add_option("--run-for", run_for, "press ESC every 100 ms after this machine time, e.g. 5s");
  app.add_option("--snap", snaps, "AT=FILE.png: the screen at machine time AT (repeatable)");
  app.add_option("--snap-window", window_snaps,
                 "AT=FILE.png: what the window shows at machine time AT, the status strip included\n"
                 "(repeatable; drawn offscreen at the window's size, no display needed)");
  app.add_option("--log", log, "CSV of every reading, each row written as its gate ends, under the file's name from\n"
                               "the start (tail -f follows it); - for standard output");
  app.add_option("--log-format", log_format,
                 "csv | jsonl: the log as CSV rows under a header (the default), or one JSON object\n"
                 "per reading on a line of its own, with the same fields")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  app.add_option("--limits", limits,
                 "LO:HI (Hz): each full gate's precise reading tested against the band: the log's\n"
                 "limit column (low, high), a beep as a reading leaves it, the strip's colour, the\n"
                 "count in the summary; exit status 4 when any reading was outside");
  app.add_option("--scpi", scpi,
                 "[ADDRESS:]PORT: a SCPI server over raw TCP, newline-terminated (PyVISA's\n"
                 "TCPIP::HOST::PORT::SOCKET): the port alone listens on 127.0.0.1 only; 5025 is the\n"
                 "instruments' port, 0 any free one; an address opens it to other machines");
  app.add_option("--plot", options->session.plot_path,
                 "FILE.svg or FILE.png: frequency over machine time, drawn when the run ends\n"
                 "(with an audio file and --display auto, no window opens)");
  app.add_option("--record", options->session.record_path,
                 "FILE.wav or FILE.flac: with --input audio, what the sound card delivered (its channels\n"
                 "at its rate), growing as the run goes on; --input wav:FILE --clock virtual replays it");
  app.add_option("--summary", options->session.summary_path,
                 "FILE: the stability summary as CSV when the run ends (count, mean, deviation,\n"
                 "extremes, the segments and the Allan, modified Allan and time deviations with their\n"
                 "intervals, of the full gates' readings; on standard error always)");
  app.add_option("--scale", options->scale,
                 "window: opens with N x 200 lines of picture (default 3: 800 x 600, or 1920 x 600\n"
                 "with --no-aspect), smaller when the desktop is smaller")
      ->check(CLI::Range(1, 12));
  bool no_aspect = false;
  app.add_flag("--aspect", options->aspect,
               "window: the 4:3 shape of a PC monitor (the default): every mode fills the\n"
               "same area, at whole multiples of 200 lines where they fit, letterboxed");
  app.add_flag("--no-aspect", no_aspect, "window: square pixels instead, the picture 640 x 200 (x scale)");
  app.add_flag("--fullscreen", options->fullscreen, "window: start in fullscreen (Alt+Enter toggles)");
  app.add_option("--average", options->session.average_n,
                 "log and status strip: mean and deviation of the last N reciprocal readings")
      ->check(CLI::Range(1, 100000));
  app.add_option("--calibrate", calibrate,
                 "HZ[@N]: measure a reference tone of this frequency (on channel N of a wav or audio\n"
                 "input, beside what is measured) and print the config.cfg values that make every\n"
                 "precision step read it (config.cfg is not changed); 1 to 1000000");
  app.add_option("--calibrate-for", calibrate_for, "how long --calibrate measures, 1s to 24h (default 30s)");
  app.add_option("--frontend", frontend,
                 "wav and audio inputs: what makes DSR from the samples: pitch (default: one edge per\n"
                 "period of the fundamental, a quality word per gate) or comparator (the interface's\n"
                 "plain comparator)")
      ->check(CLI::IsMember({"pitch", "comparator"}));
  app.add_option("--hysteresis", options->session.hysteresis,
                 "wav and audio inputs, 0 to 1 of full scale: the comparator's threshold (default: a\n"
                 "quarter of the signal's recent peak); with pitch, the least amplitude of the tone\n"
                 "that makes edges (default: above the noise in its band)");
  app.add_option("--channel", channel,
                 "wav and audio inputs: the channel read, 1 to 64 (1 is left, 2 right) or left,\n"
                 "right, or mix for the sum of all (default: a file's first; the sound server's mix)");
  app.add_option("--near", near,
                 "HZ[:WIDTH]: the pitch front end reads the strongest tone in HZ +- WIDTH/2 (default\n"
                 "width a tenth of HZ, at least 60 Hz) instead of the strongest of all");
  app.add_option("--reference", reference,
                 "HZ[@N]: a reference tone of exactly HZ is in the signal (or on channel N); its own\n"
                 "reading in each gate corrects the measured one for the clock (log: ref_hz,\n"
                 "corrected_hz); the measured tone is the strongest away from it, or --near's");
  app.add_option("--nominal", nominal,
                 "HZ or first: log and show the deviation of each reading (the corrected one where a\n"
                 "reference is tracked) from HZ, or from the first full reading, in Hz and ppm");
  app.add_flag("--init", options->init, "copy the shipped config.cfg and font.dat here (never overwrites)");
  app.add_flag("--user-folder", options->user_folder,
               "run in $XDG_CONFIG_HOME/zentrolo (~/.config/zentrolo), made and given the shipped\n"
               "config.cfg and font.dat where they are missing; relative file names start there");

  std::vector<std::string> reversed(option_words.rbegin(), option_words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 1;
  } catch (const CLI::CallForVersion&) {
    std::printf("Zentrolo 1.5\n");
    return 1;
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }

  // A value left empty (an unset variable in a script) never means a default.
  for (const char* name : {"--input", "--clock", "--display", "--keys", "--run-for", "--log", "--plot", "--summary",
                           "--record", "--calibrate", "--calibrate-for", "--frontend", "--channel", "--nominal",
                           "--near", "--reference", "--scpi", "--limits", "--log-format"}) {
    const CLI::Option* option = app.get_option(name);
    if (option->count() > 0 && option->as<std::string>().empty())
      return Usage(std::string(name) + " needs a value; leave the option out for its default");
  }
  for (const auto& snap : snaps)
    if (snap.empty()) return Usage("--snap needs a value such as 2s=screen.png");
  for (const auto& snap : window_snaps)
    if (snap.empty()) return Usage("--snap-window needs a value such as 2s=window.png");
  const NumberCheck numbers[] = {
      {"--hysteresis", options->session.hysteresis, 0, 1, "from 0 to 1"},
  };
  for (const NumberCheck& n : numbers) {
    if (app.get_option(n.option)->count() == 0) continue;
    if (!std::isfinite(n.value) || n.value < n.low || n.value > n.high)
      return Usage(std::string(n.option) + " takes a number " + n.range + ", not '" +
                   app.get_option(n.option)->as<std::string>() + "'");
  }

  if (no_aspect) options->aspect = false;
  options->session.window.scale = options->scale;
  options->session.window.aspect_4_3 = options->aspect;
  SessionOptions& s = options->session;
  s.front_end = frontend == "comparator" ? SampleFrontEnd::Comparator : SampleFrontEnd::Pitch;
  options->input_given = app.get_option("--input")->count() > 0;
  s.input = ParseInput(input);
  s.clock_given = false;
  if (!clock.empty() && !ParseClock(clock, &s))
    return Usage("--clock takes paced[:NS], virtual[:NS] or real, with NS from 1 to 50000, not '" + clock + "'");
  options->display = display;
  s.keys = keys;
  std::vector<ScriptedKey> parsed;
  std::string error;
  if (!ParseKeyScript(keys, &parsed, &error)) return Usage(error);
  if (!run_for.empty() && !ParseMachineTime(run_for, &s.run_for_ns))
    return Usage("--run-for takes a time from 0s to 9000000000s, such as 5s or 300ms, not '" + run_for + "'");
  for (auto [option, words, times, example] :
       {std::tuple{"--snap", &snaps, &s.snaps, "2s=screen.png"},
        std::tuple{"--snap-window", &window_snaps, &s.window_snaps, "2s=window.png"}})
    for (const auto& snap : *words) {
      size_t equals = snap.find('=');
      int64_t at = 0;
      if (equals == std::string::npos || !ParseMachineTime(snap.substr(0, equals), &at) || equals + 1 >= snap.size())
        return Usage(std::string(option) + " takes AT=FILE.png with AT from 0s to 9000000000s, for example " +
                     example + ", not '" + snap + "'");
      times->emplace_back(at, snap.substr(equals + 1));
      if (!EndsInPng(times->back().second))
        return Usage(std::string(option) + " writes PNG pictures: give a file name ending in .png, not '" +
                     times->back().second + "'");
    }
  constexpr int64_t kSecondNs = 1'000'000'000;
  if (!calibrate_for.empty() && (!ParseMachineTime(calibrate_for, &options->calibrate_ns) ||
                                 options->calibrate_ns < kSecondNs || options->calibrate_ns > 24 * 3600 * kSecondNs))
    return Usage("--calibrate-for takes a time from 1s to 24h, such as 30s, not '" + calibrate_for + "'");
  std::vector<std::string> outputs;
  if (!log.empty() && log != "-") outputs.push_back(log);
  for (const auto& snap : s.snaps) outputs.push_back(snap.second);
  for (const auto& snap : s.window_snaps) outputs.push_back(snap.second);
  if (!s.plot_path.empty()) outputs.push_back(s.plot_path);
  if (!s.summary_path.empty()) outputs.push_back(s.summary_path);
  if (!s.record_path.empty()) outputs.push_back(s.record_path);
  for (const std::string& output : outputs)
    for (const std::string& read : InputFiles(s.input))
      if (SameFile(output, read))
        return Usage("'" + output + "' is " + read + ", which the program reads; give another file to write");
  s.log_path = log;
  for (const std::string& output : outputs) {
    const int stream = pc::StreamOf(output);
    options->output_streams = options->output_streams || stream >= 0;
    options->stdout_taken = options->stdout_taken || stream == 1;
  }
  if (log == "-") options->output_streams = options->stdout_taken = true;
  if (!channel.empty() && !ParseChannel(channel, &s.tone))
    return Usage("--channel takes a number from 1 to 64, left, right or mix, not '" + channel + "'");
  if (!near.empty() && !ParseNear(near, &s.tone))
    return Usage("--near takes HZ or HZ:WIDTH, each above 0 up to 1000000 (Hz), not '" + near + "'");
  if (!reference.empty() && !ParseReference(reference, &s.tone))
    return Usage("--reference takes HZ or HZ@N, HZ above 0 up to 1000000 and N a channel from 1 to 64, not '" +
                 reference + "'");
  if (!calibrate.empty() && !ParseCalibrate(calibrate, options))
    return Usage("--calibrate takes a number from 1 to 1000000 (Hz), or HZ@N with N a channel from 1 to 64, not '" +
                 calibrate + "'");
  if (options->calibrate_channel > 0 && !reference.empty())
    return Usage("--calibrate HZ@N is the reference: leave --reference out");
  if (!limits.empty() && !ParseLimits(limits, &s.limits))
    return Usage("--limits takes LO:HI, two frequencies from 0 to 1000000000 (Hz) with LO at most HI, not '" +
                 limits + "'");
  std::string address, why;
  int port = 0;
  if (!scpi.empty() && !ParseScpiAddress(scpi, &address, &port, &why))
    return Usage("--scpi takes [ADDRESS:]PORT, such as 5025 or 0.0.0.0:5025: " + why + ", not '" + scpi + "'");
  s.scpi = scpi;
  s.log_format = log_format == "jsonl" ? LogFormat::JsonLines : LogFormat::Csv;
  if (app.get_option("--log-format")->count() > 0 && log.empty())
    return Usage("--log-format says how the log is written: give --log FILE (or --log - for standard output) too");
  if (!nominal.empty() && !ParseNominal(nominal, &s))
    return Usage("--nominal takes a frequency above 0 up to 1000000 (Hz) or first, not '" + nominal + "'");
  PlotFormat format;
  if (!s.plot_path.empty() && !PlotFormatOf(s.plot_path, &format))
    return Usage("--plot takes a file name ending in .svg or .png, not '" + s.plot_path + "'");
  if (!s.record_path.empty() && !RecordingFormatOf(s.record_path))
    return Usage("--record takes a file name ending in .wav or .flac, not '" + s.record_path + "'");
  // A recording to plot is measured at once, without a window.
  if (!s.plot_path.empty() && options->display == "auto" && s.input.kind == InputKind::Wav) options->display = "none";
  s.tail = tail;
  return 0;
}
