// The zentrolo executable: the options, the shipped files, the presenter the
// session runs with, and the calibration helper's report.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/options.h"
#include "app/signals.h"
#include "host/presenters/beep.h"
#include "host/presenters/external.h"
#include "host/presenters/line_display.h"
#include "host/presenters/terminal.h"
#include "host/presenters/window.h"
#include "host/readings/readings.h"
#include "host/run/calibration.h"
#include "host/run/session.h"
#include "pc/machine.h"
#include "host/files/new_file.h"
#include "pc/printable.h"

namespace fs = std::filesystem;

namespace {

fs::path ExecutableDir() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

// The shipped config.cfg and font.dat: beside an installed program in
// share/zentrolo, else in the source tree's data folder.
fs::path ShippedDataDir() {
  fs::path installed = ExecutableDir().parent_path() / "share" / "zentrolo";
  if (fs::exists(installed / "config.cfg")) return installed;
#ifdef ZENTROLO_SOURCE_DATA_DIR
  if (fs::exists(fs::path(ZENTROLO_SOURCE_DATA_DIR) / "config.cfg")) return ZENTROLO_SOURCE_DATA_DIR;
#endif
  return ZENTROLO_DATA_DIR;
}

// Into the current directory; what is done is told on report, a file that is
// there already only when tell_kept.
int CopyShippedFiles(std::FILE* report, bool tell_kept) {
  fs::path from = ShippedDataDir();
  int status = 0;
  for (const char* name : {"config.cfg", "font.dat"}) {
    std::error_code error;
    const std::string here = pc::DosNameInAnyCase(name);
    // The rule a run reads them by: a regular file, or a link to one.
    const std::string unusable = NotRegularReason(here);
    if (fs::exists(fs::symlink_status(here)) && !unusable.empty()) {
      std::fprintf(stderr, "zentrolo: %s is here but %s; left as it is: put the file itself in its place\n",
                   here.c_str(), Printable(unusable).c_str());
      status = 1;
    } else if (fs::exists(fs::symlink_status(here))) {
      if (tell_kept) std::fprintf(report, "%s is here already; left as it is\n", here.c_str());
    } else if (fs::copy_file(from / name, name, error)) {
      std::fprintf(report, "%s copied from %s\n", name, from.c_str());
    } else {
      std::fprintf(stderr, "zentrolo: cannot copy %s from %s: %s\n", name, from.c_str(), error.message().c_str());
      status = 1;
    }
  }
  return status;
}

// --user-folder: $XDG_CONFIG_HOME/zentrolo (else ~/.config/zentrolo) becomes
// the current directory, made and given the shipped files where missing, so
// that a start from a desktop menu finds config.cfg and font.dat.
int EnterUserFolder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  fs::path base;
  if (config_home && config_home[0] == '/')
    base = config_home;
  else if (home && home[0] == '/')
    base = fs::path(home) / ".config";
  else {
    std::fprintf(stderr, "zentrolo: --user-folder: neither XDG_CONFIG_HOME nor HOME names a folder\n");
    return 1;
  }
  fs::path folder = base / "zentrolo";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "zentrolo: --user-folder: cannot use %s: %s\n", Printable(folder.string()).c_str(),
                 error ? error.message().c_str() : std::strerror(errno));
    return 1;
  }
  // Standard output may carry the log: the copies are told on standard error.
  return CopyShippedFiles(stderr, false);
}

// Where the manual command is: libexec/zentrolo beside an installed
// program's bin, else the build's folder of the executable.
std::string HelperFolder() {
  fs::path installed = ExecutableDir().parent_path() / "libexec" / "zentrolo";
  std::error_code error;
  if (fs::exists(installed / "manual", error)) return installed.string();
  return ExecutableDir().string();
}

// The manual and other commands run with the helper folder first on PATH.
void PutOwnFolderFirstOnPath() {
  const char* path = std::getenv("PATH");
  std::string value = HelperFolder();
  if (path) value.append(":").append(path);
  setenv("PATH", value.c_str(), 1);
}

// With a reference tracked (--reference HZ, --calibrate HZ@N), its own
// readings; else the counter's reciprocal readings of the input. A tone
// that is not the one stated is refused, not calibrated on.
int ReportCalibration(double reference_hz, const ToneChoice& tone) {
  const bool tracked = tone.reference_hz > 0;
  HiresTotals totals = tracked ? ReferenceSinceStart() : HiresSinceStart();
  if (totals.readings == 0) {
    if (tracked && tone.reference_channel > 0)
      std::fprintf(stderr, "zentrolo: no gate read the reference cleanly: is the %g Hz tone on channel %d?\n",
                   reference_hz, tone.reference_channel);
    else if (tracked)
      std::fprintf(stderr, "zentrolo: no gate read the reference cleanly: is the %g Hz tone in the input?\n",
                   reference_hz);
    else
      std::fprintf(stderr, "zentrolo: no gate saw two edges: is the reference tone on the input?\n");
    return 1;
  }
  const double measured_hz = totals.sum_hz / totals.readings;
  const std::string refusal = CalibrationRefusal(reference_hz, measured_hz);
  if (!refusal.empty()) {
    std::fprintf(stderr, "zentrolo: %s\n", refusal.c_str());
    return 1;
  }
  PrintCalibration(ComputeCalibration(reference_hz, measured_hz), reference_hz, totals.readings, stdout);
  return 0;
}

// The window, the line display or nothing; each with its beep and the way
// the manual runs.
Presenter PresenterFor(const std::string& display, const AppOptions& options, bool log_on_stdout) {
  Presenter presenter;
  // What the run shows beside the screen, known when it opens.
  auto shown_now = std::make_shared<Shown>();
  presenter.open = [=](const Shown& shown) {
    *shown_now = shown;
    PutOwnFolderFirstOnPath();
    if (log_on_stdout) PutBelOn(STDERR_FILENO);
    if (display == "window") {
      UseAudioBeep();
      // The manual shows on the window's text screen and takes its keys.
      pc::DosSetShell(RunExternalInWindow);
      SetExternalFolder(HelperFolder());
    } else {
      UseBelBeep();
      pc::DosSetShell(RunExternalInTerminal);
    }
  };
  WindowOptions window;
  window.scale = options.scale;
  window.aspect_4_3 = options.aspect;
  window.fullscreen = options.fullscreen;
  if (display == "window")
    presenter.show = [=](const std::atomic<bool>* finished) {
      WindowOptions shown_window = window;
      shown_window.strip = StripSetup{shown_now->source, shown_now->figures, shown_now->input, shown_now->input_ended};
      RunWindow(shown_window, finished);
    };
  else if (display == "line")
    // With the log on standard output the lines go to standard error.
    presenter.show = [=](const std::atomic<bool>* finished) {
      RunLineDisplay(finished, log_on_stdout ? stderr : stdout, shown_now->input);
    };
  else
    presenter.show = [](const std::atomic<bool>*) {};
  presenter.close = [] {
    StopAudioBeep();
    RestoreTerminal();
  };
  return presenter;
}

}  // namespace

int main(int argc, char** argv) {
  AppOptions options;
  int parsed = ParseOptions(argc, argv, &options);
  if (parsed == 1) return 0;
  if (parsed == 2) return 2;
  if (options.user_folder) {
    int entered = EnterUserFolder();
    if (entered != 0 || options.init) return entered;
  }
  if (options.init) return CopyShippedFiles(stdout, true);

  const bool calibrating = options.calibrate_hz > 0;
  if (calibrating) {
    options.display = "none";
    options.session.run_for_ns = options.calibrate_ns;
  }
  std::string error;
  const bool may_open_window = options.display == "auto" || options.display == "window";
  std::string display = ChooseDisplay(options.display, ProbeDisplay(may_open_window), &error);
  if (display.empty()) {
    std::fprintf(stderr, "zentrolo: --display window: %s\n", Printable(error).c_str());
    return 2;
  }
  // Keys come from the window, or from a terminal on standard input.
  options.session.keys_can_be_typed = display == "window" || (display == "line" && isatty(STDIN_FILENO));
  // At the end of a file the window keeps its last reading until ESC; the
  // line display and no display end the run there.
  options.session.hold_at_input_end = display == "window";
  // With an output on standard output, that stays clean from its first byte
  // to its last: the bell, the line display and the last text screen go to
  // standard error. The calibration helper prints its report instead.
  const bool log_on_stdout = options.stdout_taken;
  options.session.screen_to = calibrating ? nullptr : log_on_stdout ? stderr : stdout;
  options.session.summary_to = stderr;
  // Before the log's first line: a closed pipe is then the output's failure.
  TakeEndingSignals(options.output_streams);
  int status = RunSession(options.session, PresenterFor(display, options, log_on_stdout));
  if (calibrating && status == 0) return ReportCalibration(options.calibrate_hz, options.session.tone);
  return status;
}
