#include "app/option_table.h"

namespace {

constexpr const char* kFooter = R"(Keywords (one, in any case): FAST, TEST [address], CLEAR1, DEFSEG, NOHAMOFF,
NODETACH, CLEAR2, DEBUG, AUTHOR, CLEAR3.

Examples:
  zentrolo --input demo                      the built-in demonstration signal
  zentrolo --input none                      an empty bus (nothing connected)
  zentrolo --input tone:1000                 a steady 1000 Hz square wave
  zentrolo --input sweep:400:3000:20         a tone gliding from 400 Hz to 3 kHz in 20 s, and back
  zentrolo --input wav:tone.wav              a recording: one edge per period of its strongest tone's fundamental;
                                             the run ends with it
  zentrolo --input wav:tone.wav --frontend comparator
                                             the same through a plain comparator, as the interface has
  zentrolo --input audio                     the sound card's default capture device, read the same way
  zentrolo --input audio --log beacon.csv --record beacon.wav
                                             the same, each reading in beacon.csv as its gate ends
                                             (tail -f beacon.csv follows it), the sound in beacon.wav
  zentrolo --input wav:beacon.wav --clock virtual
                                             that recording again, with the live run's readings, at once
  sox beacon.wav -t wav - | zentrolo --input wav:- --clock virtual --display none --log -
                                             a recording on standard input, its readings on standard output
  zentrolo --input tty:/dev/ttyUSB0          a HamComm on a serial adapter
  zentrolo --input port                      direct port I/O on a legacy UART (root)
  zentrolo --input tone:1000 --clock virtual --display none --run-for 5s --log out.csv DEBUG
                                             five seconds of machine time at once, each reading in
                                             out.csv, the debug report in Debug.log
  zentrolo --input wav:osc.wav --clock virtual --run-for 600s --summary adev.csv --plot osc.png
                                             ten minutes of a recording: its Allan deviation in adev.csv
                                             and on standard error, its frequency over time in osc.png)";

}  // namespace

bool TakesValue(const std::string& name) {
  return !(name == "--help" || name == "--version" || name == "--init" || name == "--aspect" || name == "--no-aspect" ||
           name == "--fullscreen" || name == "--user-folder");
}

std::vector<const char*> OptionsWithText() {
  return {"--input",         "--clock",
          "--display",       "--keys",
          "--run-for",       "--log",
          "--summary",       "--record",        "--calibrate",
          "--calibrate-for", "--frontend",
          "--channel",       "--nominal",
          "--near",          "--reference",
          "--scpi",          "--limits",
          "--log-format",    "--dial",
          "--sideband",      "--frequency-record"};
}

// What each option's value is, as --help shows it after the name (CLI11
// would say TEXT, or INT:INT in [1 - 12]).
constexpr std::pair<const char*, const char*> kPlaceholders[] = {
    {"--input", "SRC"},           {"--clock", "CLOCK[:NS]"},         {"--display", "MODE"},
    {"--keys", "SCRIPT"},         {"--run-for", "TIME"},             {"--snap", "AT=FILE.png ..."},
    {"--snap-window", "AT=FILE.png ..."}, {"--log", "FILE"},          {"--log-format", "FORMAT"},
    {"--limits", "LO:HI"},        {"--scpi", "[ADDRESS:]PORT"},      {"--plot", "FILE ..."},
    {"--record", "FILE"},         {"--summary", "FILE"},             {"--scale", "N"},
    {"--average", "N"},           {"--calibrate", "HZ[@N]"},         {"--calibrate-for", "TIME"},
    {"--frontend", "KIND"},       {"--hysteresis", "LEVEL"},         {"--channel", "N"},
    {"--near", "HZ[:WIDTH]"},     {"--reference", "HZ[~PPM][@N]|system"},         {"--nominal", "HZ"},
    {"--dial", "HZ"},             {"--sideband", "SIDE"},            {"--frequency-record", "FILE"},
};

// The usage line names the keyword the command tail holds.
class HelpFormat : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return "Usage: zentrolo [OPTIONS] [KEYWORD ...]\n";
  }
};

std::unique_ptr<CLI::App> OptionTable(OptionTexts* t, AppOptions* o) {
  auto app = std::make_unique<CLI::App>(
      "Zentrolo " ZENTROLO_VERSION ": an audio-frequency counter for a HamComm interface on a serial port", "zentrolo");
  app->footer(kFooter);
  app->set_version_flag("-V,--version", "Zentrolo " ZENTROLO_VERSION);
  app->add_option("--input", t->input,
                  "none | tone:HZ | sweep:LO:HI:SECONDS | demo | wav:FILE | audio[:DEVICE] | tty:DEVICE | port\n"
                  "(default: the configured COM port's tty); wav:- reads a recording on standard input");
  app->add_option("--clock", t->clock,
                  "paced[:NS] | virtual[:NS] | real: the machine clock. virtual: NS of machine time per\n"
                  "port access, 1 to 50000, as fast as the PC can; paced: the same, held to real time\n"
                  "(the PC sleeps while ahead, a stall costs no reading); real: the PC's own clock and\n"
                  "polling speed. NS by default 1000; for an audio file and the sound card a quarter\n"
                  "of the sample period less 100, e.g. 5569 at 44.1 kHz. Default: paced for files, the\n"
                  "sound card and generated signals, real for tty:, port and FAST counting; virtual\n"
                  "is refused for the sound card, tty: and port, which have no virtual time");
  app->add_option("--display", t->display,
                  "auto | window | line | none (auto: the window on an X or Wayland display,\n"
                  "else the readings as lines in the terminal)")
      ->check(CLI::IsMember({"auto", "window", "line", "none"}));
  app->add_option("--keys", t->keys,
                  "key presses at machine times: AT=KEY,... (KEY: a character, esc, space,\n"
                  "enter, f1, pgup, pgdn, comma)");
  app->add_option("--run-for", t->run_for,
                  "press ESC every 100 ms after this machine time, e.g. 5s (a file that ends sooner\n"
                  "ends the run sooner)");
  app->add_option("--snap", t->snaps, "AT=FILE.png: the screen at machine time AT (repeatable)");
  app->add_option("--snap-window", t->window_snaps,
                  "AT=FILE.png: what the window shows at machine time AT, the status strip included\n"
                  "(repeatable; drawn offscreen at the window's size, no display needed)");
  app->add_option("--log", t->log,
                  "CSV of every reading, each row written as its gate ends, under the file's name from\n"
                  "the start (tail -f follows it); - for standard output");
  app->add_option("--log-format", t->log_format,
                  "csv | jsonl: the log as CSV rows under a header (the default), or one JSON object\n"
                  "per reading on a line of its own, with the same fields")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  app->add_option("--limits", t->limits,
                  "LO:HI (Hz): each full gate's precise reading tested against the band: the log's\n"
                  "limit column (low, high), a beep as a reading leaves it, the strip's colour, the\n"
                  "count in the summary; exit status 4 when any reading was outside");
  app->add_option("--scpi", t->scpi,
                  "[ADDRESS:]PORT: a SCPI server over raw TCP, newline-terminated (PyVISA's\n"
                  "TCPIP::HOST::PORT::SOCKET): the port alone listens on 127.0.0.1 only; 5025 is the\n"
                  "instruments' port, 0 any free one; an address opens it to other machines");
  app->add_option("--plot", o->session.plot_paths,
                  "FILE.svg or FILE.png: frequency over machine time, drawn when the run ends (repeatable,\n"
                  "one picture in each file's format; with an audio file and --display auto, no window opens)");
  app->add_option("--record", o->session.record_path,
                  "FILE.wav or FILE.flac: with --input audio, what the sound card delivered (its channels\n"
                  "at its rate), growing as the run goes on, into a file (not a pipe or >>);\n"
                  "--input wav:FILE --clock virtual replays it");
  app->add_option("--summary", o->session.summary_path,
                  "FILE: the stability summary as CSV when the run ends (count, mean, deviation,\n"
                  "extremes, the segments and the Allan, modified Allan and time deviations with their\n"
                  "intervals, of the full gates' readings; on standard error always)");
  app->add_option("--scale", o->scale,
                  "window: opens with N x 200 lines of picture (default 3: 800 x 600, or 1920 x 600\n"
                  "with --no-aspect), smaller when the desktop is smaller")
      ->check(CLI::Range(1, 12));
  app->add_flag("--aspect", o->aspect,
                "window: the 4:3 shape of a PC monitor (the default): every mode fills the\n"
                "same area, at whole multiples of 200 lines where they fit, letterboxed");
  app->add_flag("--no-aspect", t->no_aspect, "window: square pixels instead, the picture 640 x 200 (x scale)");
  app->add_flag("--fullscreen", o->fullscreen, "window: start in fullscreen (Alt+Enter toggles)");
  app->add_option("--average", o->session.average_n,
                  "log and status strip: mean and deviation of the last N reciprocal readings")
      ->check(CLI::Range(1, 100000));
  app->add_option("--calibrate", t->calibrate,
                  "HZ[@N]: measure a reference tone of this frequency (on channel N of a wav or audio\n"
                  "input, beside what is measured) and print the config.cfg values that make every\n"
                  "precision step read it (config.cfg is not changed); 1 to 1000000. A tone more\n"
                  "than 1 % off HZ is refused; with --reference HZ, the reference's readings count");
  app->add_option("--calibrate-for", t->calibrate_for, "how long --calibrate measures, 1s to 24h (default 30s)");
  app->add_option("--frontend", t->frontend,
                  "wav and audio inputs: what makes DSR from the samples: pitch (default: one edge per\n"
                  "period of the fundamental, a quality word per gate) or comparator (the interface's\n"
                  "plain comparator)")
      ->check(CLI::IsMember({"pitch", "comparator"}));
  app->add_option("--hysteresis", o->session.hysteresis,
                  "wav and audio inputs, 0 to 1 of full scale: the comparator's threshold (default: a\n"
                  "quarter of the signal's recent peak); with pitch, the least amplitude of the tone\n"
                  "that makes edges (default: above the noise in its band)");
  app->add_option("--channel", t->channel,
                  "wav and audio inputs: the channel read, 1 to 64 (1 is left, 2 right) or left,\n"
                  "right, or mix for the sum of all (default: a file's first; the sound server's mix)");
  app->add_option("--near", t->near,
                  "HZ[:WIDTH]: the pitch front end reads the strongest tone in HZ +- WIDTH/2 (default\n"
                  "width a tenth of HZ, at least 60 Hz) instead of the strongest of all");
  app->add_option("--reference", t->reference,
                  "HZ[~PPM][@N]: a reference tone of exactly HZ is in the signal (or on channel N); its\n"
                  "own reading in each gate corrects the measured one for the clock (log: ref_hz,\n"
                  "corrected_hz), where it reads within PPM of HZ (default 500); the measured tone is\n"
                  "the strongest away from it, or --near's.\n"
                  "system (--input audio): the sound card's clock as measured against the system clock\n"
                  "corrects each reading once it is known to 0.5 ppm (card_u_ppm; gates before read\n"
                  "no-reference); one reference at a time: a tone or the system clock");
  app->add_option("--nominal", t->nominal,
                  "HZ (from 1) or first: log and show the deviation of each reading (the corrected\n"
                  "one where a reference is tracked) from HZ, or from the first full reading, in Hz\n"
                  "and ppm");
  app->add_option("--dial", t->dial,
                  "HZ: the receiver's dial frequency; with --sideband each reading is also a radio\n"
                  "frequency (log: rf_hz; the segments and the summary in RF too), and --nominal\n"
                  "is then the nominal radio frequency");
  app->add_option("--sideband", t->sideband, "usb | lsb, with --dial: RF = dial + audio (usb) or dial - audio (lsb)")
      ->check(CLI::IsMember({"usb", "lsb"}));
  app->add_option("--frequency-record", o->session.record_of_frequency_path,
                  "FILE: when the run ends, the fractional frequency of every gate, one a line, as\n"
                  "Stable32, TimeLab and allantools read it (tau0 and the nominal in # lines; a gap is 0)");
  app->add_flag("--init", o->init, "copy the shipped config.cfg and font.dat here (never overwrites)");
  app->add_flag("--user-folder", o->user_folder,
                "run in $XDG_CONFIG_HOME/zentrolo (~/.config/zentrolo), made and given the shipped\n"
                "config.cfg and font.dat where they are missing; relative file names start there");
  for (const auto& [name, placeholder] : kPlaceholders) app->get_option(name)->option_text(placeholder);
  app->formatter(std::make_shared<HelpFormat>());
  return app;
}
