// Faults from outside: the run ended by a signal in every state the program
// can be in, a serial adapter pulled out while it measures, a debug log or a
// printer that cannot be written. The program ends or goes on cleanly, with
// the interface switched off and the terminal given back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "records/loop_state.h"
#include "records/settings.h"
#include "host/inputs/tty_source.h"
#include "records/tick_timer.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"
#include "tests/support/pty_program.h"
#include "views/signal_view.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSigintStatus = 130;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string ScreenText() {
  static char text[pc::kTextRows * (pc::kTextColumns + 1) + 1];
  pc::VideoTextDump(text, sizeof text);
  return text;
}

bool TraceHasRun() { return TraceIndex != 0; }

// ---- the run ended from outside, in each state (in-process) -----------------

fixture::ScriptedPort test_port;
bool manual_started = false;

int ManualInterrupted(const std::string&) {
  manual_started = true;
  pc::RequestAbort(kSigintStatus);
  return 0;
}

struct StateCase {
  const char* name;
  std::string tail;
  std::string keys;
  // "": the run is ended from inside the state itself.
  const char* abort_at;
  // True when the program is in the state at the abort.
  std::function<bool()> in_state;
  bool remove_font = false;
};

// What a signal's handler does: ask the run to end at the next machine call.
TEST(EndedFromOutside, InEveryStateTheInterfaceGoesOffAndTheTimerIsRemoved) {
  const std::vector<StateCase> cases = {
      {"start-up stop report", "", "", "50ms", [] { return Contains(ScreenText(), "Hit any key"); }, true},
      {"counting", "", "", "500ms", [] { return pc::Uart.mcr == pc::kMcrDtr && pc::Video.mode == 7; }},
      {"fast counting", "FAST", "", "500ms", [] { return Settings.FastCounting && pc::Uart.mcr == pc::kMcrDtr; }},
      {"counting with NOHAMOFF", "NOHAMOFF", "", "500ms", [] { return pc::Uart.mcr == pc::kMcrDtr; }},
      {"hold", "", "100ms=h", "1500ms", [] { return CurrentKey == "h" && pc::Uart.mcr == pc::kMcrDtr; }},
      {"scope chart", "", "100ms=s", "1500ms", [] { return pc::Video.mode == 8 && pc::Uart.mcr == pc::kMcrDtr; }},
      {"signal view", "", "100ms=v", "1500ms", [] { return TraceHasRun() && pc::Video.mode == 7; }},
      {"test mode", "TEST", "", "50ms", [] { return TraceHasRun() && pc::Uart.mcr == pc::kMcrDtr; }},
      {"test mode at an address", "TEST &H2F8", "", "50ms",
       [] { return TraceHasRun() && test_port.mcr_writes == std::vector<uint8_t>{1}; }},
      {"debug report's wait", "DEBUG", "100ms=esc", "1500ms", [] { return Contains(ScreenText(), "DEBUG MODE"); }},
      // The signal comes while the manual runs.
      {"help", "", "100ms=?", "", [] { return manual_started; }},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir;
    if (c.remove_font) dir.Remove("font.dat");
    test_port = fixture::ScriptedPort{};
    test_port.statuses = {0x20};
    manual_started = false;
    bool in_state = false;
    fixture::RunSpec run_spec;
    run_spec.run_for = "";
    run_spec.tail = c.tail;
    run_spec.keys = c.keys;
    run_spec.probes = {{"0ms", [] {
                      fixture::AttachScript(0x2F8, &test_port);
                      pc::DosSetShell(ManualInterrupted);
                    }}};
    if (*c.abort_at) {
      run_spec.probes.push_back({c.abort_at, [&] {
                               in_state = c.in_state();
                               pc::RequestAbort(kSigintStatus);
                             }});
    }
    fixture::RunResult result = fixture::RunProgram(run_spec);
    pc::DosSetShell(nullptr);
    if (!*c.abort_at) in_state = c.in_state();

    EXPECT_TRUE(in_state) << "the run was not in the state when it was ended";
    EXPECT_EQ(result.status, kSigintStatus);
    // DEBUG's report is an output like the log: written once the program is
    // past its start, however the run ends.
    const bool report = c.tail == "DEBUG";
    EXPECT_EQ(TickTimer.installed, 0);
    if (c.tail == "TEST &H2F8") {
      // The test address replaces the port for the rest of the run: it is the
      // one switched off, and the configured port stays as start-up left it.
      EXPECT_EQ(test_port.mcr_writes, (std::vector<uint8_t>{1, 0})) << "the test address is switched off";
    } else {
      EXPECT_EQ(pc::Uart.mcr, 0) << "the interface is off";
    }
    EXPECT_EQ(dir.Exists("Debug.log"), report);
    if (report) {
      EXPECT_TRUE(Contains(dir.Read("Debug.log"), "DEBUG MODE"));
    }
  }
}

// ---- signals to the built executable ------------------------------------------

// The program in the test's folder, its output into stdout.txt and
// stderr.txt there.
pid_t Spawn(const std::vector<std::string>& args, const fixture::WorkDir& dir, int ignored = 0) {
  fixture::ChildSpec spec = fixture::ProgramSpec(args);
  spec.out = dir.path() + "/stdout.txt";
  spec.err = dir.path() + "/stderr.txt";
  spec.ignored_signal = ignored;
  return fixture::StartChild(spec);
}

using fixture::WaitChild;
using fixture::WaitFor;

struct SignalState {
  const char* name;   // the test's own name for it
  std::vector<std::string> args;
  // The snapshot is written at this machine time, when the state has begun.
  const char* reached_at;
  bool remove_font = false;
};

std::string StateName(const ::testing::TestParamInfo<SignalState>& info) { return info.param.name; }
void PrintTo(const SignalState& state, std::ostream* out) { *out << state.name; }

class EveryState : public ::testing::TestWithParam<SignalState> {};

TEST_P(EveryState, EachSignalEndsTheExecutableWithItsStatus) {
  const SignalState& state = GetParam();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
    SCOPED_TRACE(std::string("signal ") + sigabbrev_np(signal_number));
    fixture::WorkDir dir;
    if (state.remove_font) dir.Remove("font.dat");
    const std::string snap = dir.path() + "/reached.png";
    std::vector<std::string> args = {"--input", "tone:1000", "--clock",  "virtual",
                                     "--display", "none",   "--snap", std::string(state.reached_at) + "=" + snap};
    args.insert(args.end(), state.args.begin(), state.args.end());
    const pid_t child = Spawn(args, dir);
    ASSERT_GT(child, 0);
    const bool reached = WaitFor([&] { return fs::exists(snap); }, std::chrono::seconds(20));
    EXPECT_TRUE(reached) << "the state was never reached";
    kill(child, signal_number);
    EXPECT_EQ(WaitChild(child, std::chrono::seconds(20)), 128 + signal_number);
    const std::string said = dir.Read("stdout.txt") + dir.Read("stderr.txt");
    for (const char* crash : {"Sanitizer", "runtime error", "terminate called", "Aborted", "Segmentation"})
      EXPECT_FALSE(Contains(said, crash)) << said;
  }
}

// A key still to come at 60 min keeps each wait waiting for it.
INSTANTIATE_TEST_SUITE_P(
    Signals, EveryState,
    ::testing::Values(SignalState{"StartUpStopReport", {"--keys", "60min=x"}, "50ms", true},
                      SignalState{"Counting", {}, "500ms"},
                      SignalState{"Hold", {"--keys", "100ms=h,60min=x"}, "1500ms"},
                      SignalState{"ScopeChart", {"--keys", "100ms=s"}, "1500ms"},
                      SignalState{"SignalView", {"--keys", "100ms=v"}, "1500ms"},
                      SignalState{"TestMode", {"TEST"}, "50ms"},
                      SignalState{"DebugReportsWait", {"--keys", "100ms=esc,60min=x", "DEBUG"}, "1500ms"}),
    StateName);

// The line display puts the terminal into raw mode; a signal typed or sent
// ends the run through its shut-down: the terminal as it was found, the log
// and the plot written, nothing left beside them.
TEST(Signals, LineDisplayGivesTheTerminalBack) {
  struct Case {
    const char* name;
    int signal_number;
    bool typed;
    bool stopped_first = false;   // Ctrl+Z and fg before the signal
  } cases[] = {{"Ctrl+C typed", SIGINT, true},      {"SIGTERM", SIGTERM, false},
               {"SIGHUP", SIGHUP, false},           {"SIGQUIT", SIGQUIT, false},
               {"SIGPIPE", SIGPIPE, false},         {"SIGUSR1", SIGUSR1, false},
               {"SIGUSR2", SIGUSR2, false},         {"SIGALRM", SIGALRM, false},
               {"stopped, continued, SIGTERM", SIGTERM, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir;
    fixture::PtyProgram program;
    program.Start({"--input", "tone:1000", "--clock", "virtual", "--display", "line", "--log", "run.csv", "--plot",
                   "run.svg"});
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(Contains(program.before, " icanon")) << program.before;
    auto in_raw_mode = [&](bool wanted) {
      return WaitFor(
          [&] {
            program.Drain();
            return program.Raw() == wanted;
          },
          std::chrono::seconds(20));
    };
    EXPECT_TRUE(in_raw_mode(true) && program.Shows("1000 Hz", std::chrono::seconds(20)))
        << "the line display never took the terminal and showed a reading";
    if (c.stopped_first) {
      kill(program.pid, SIGTSTP);
      int stop_status = 0;
      EXPECT_EQ(waitpid(program.pid, &stop_status, WUNTRACED), program.pid);
      EXPECT_TRUE(WIFSTOPPED(stop_status));
      EXPECT_TRUE(in_raw_mode(false)) << "stopped, the terminal is the shell's again";
      kill(program.pid, SIGCONT);
      EXPECT_TRUE(in_raw_mode(true)) << "continued, the line display has its mode back";
    }
    if (c.typed) {
      ASSERT_TRUE(program.Type("\x03"));
    } else {
      kill(program.pid, c.signal_number);
    }
    EXPECT_EQ(program.Wait(std::chrono::seconds(20)), 128 + c.signal_number);
    EXPECT_EQ(fixture::SttyAll(program.slave), program.before);
    EXPECT_TRUE(Contains(dir.Read("run.csv"), ",full,")) << "the log is written";
    EXPECT_TRUE(Contains(dir.Read("run.svg"), "<svg")) << "the plot is written";
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(Contains(entry.path().string(), ".part")) << entry.path();
  }
}

// A signal ignored when the program starts stays ignored, as with nohup
// (SIGHUP) or in a background job of a shell without job control (SIGINT,
// SIGQUIT); the run goes on, and SIGTERM still ends it.
TEST(Signals, IgnoredOnEntryStayIgnored) {
  for (int ignored : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE("signal " + std::to_string(ignored));
    fixture::WorkDir dir;
    const std::string snap = dir.path() + "/reached.png";
    const pid_t child = Spawn({"--input", "tone:1000", "--clock", "real", "--display", "none", "--run-for", "60s", "--log",
                         "run.csv", "--snap", "200ms=" + snap},
                        dir, ignored);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(snap); }, std::chrono::seconds(20)));
    kill(child, ignored);
    int raw = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(child, &raw, WNOHANG), 0) << "the ignored signal ended the run";
    kill(child, SIGTERM);
    EXPECT_EQ(WaitChild(child, std::chrono::seconds(20)), 128 + SIGTERM);
  }
}

// F1 runs the manual in the terminal, through the pager the user chose; a
// signal then, or the end --run-for sets, ends the pager and the run and
// leaves the terminal exactly as it was before the program started (stty
// -a the same), whatever the pager did to it.
struct ManualCase {
  const char* pager;
  int signal_number;   // 0: --run-for ends the run
};

std::vector<ManualCase> ManualCases() {
  std::vector<ManualCase> cases;
  for (const char* pager : {"cat", "more", "less"})
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, 0}) cases.push_back({pager, signal_number});
  return cases;
}

std::string ManualCaseName(const ::testing::TestParamInfo<ManualCase>& info) {
  const ManualCase& c = info.param;
  return std::string(c.pager) + "_" + (c.signal_number ? sigabbrev_np(c.signal_number) : "RunFor");
}

void PrintTo(const ManualCase& c, std::ostream* out) {
  *out << c.pager << ", " << (c.signal_number ? sigabbrev_np(c.signal_number) : "--run-for");
}

class ManualOpenInTheTerminal : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualOpenInTheTerminal, IsClosedAndTheTerminalGivenBack) {
  const ManualCase& c = GetParam();
  const std::string first_line = "ZENTROLO " ZENTROLO_VERSION " - USER MANUAL";
  fixture::WorkDir dir;
  fixture::PtyProgram program;
  // The run ends 4 s after the manual opens (the virtual clock reaches 1 s at once).
  std::vector<std::string> args = {"--input", "tone:1000", "--clock", "virtual", "--display", "line"};
  if (c.signal_number == 0) args.insert(args.end(), {"--keys", "1s=f1", "--run-for", "5s"});
  program.Start(args, {"PAGER=" + std::string(c.pager), "TERM=xterm", "LESS=", "MORE="});
  ASSERT_TRUE(Contains(program.before, " icanon")) << program.before;
  EXPECT_TRUE(WaitFor(
      [&] {
        program.Drain();
        return program.Raw() || c.signal_number == 0;
      },
      std::chrono::seconds(20)))
      << "the line display never took the terminal";
  if (c.signal_number != 0) {
    ASSERT_TRUE(program.Type("\x1bOP"));
  }
  EXPECT_TRUE(program.Shows(first_line, std::chrono::seconds(20))) << "the manual never showed";
  const auto opened = Clock::now();
  int status = -1;
  if (c.signal_number != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(program.pid, c.signal_number);
    status = program.Wait(std::chrono::seconds(20));
    EXPECT_EQ(status, 128 + c.signal_number);
  } else {
    status = program.Wait(std::chrono::seconds(30));
    const double took_s = std::chrono::duration<double>(Clock::now() - opened).count();
    EXPECT_EQ(status, 0);
    EXPECT_LT(took_s, 12) << "the run ends on time with the manual open";
  }
  EXPECT_EQ(fixture::SttyAll(program.slave), program.before);
}

INSTANTIATE_TEST_SUITE_P(Signals, ManualOpenInTheTerminal, ::testing::ValuesIn(ManualCases()), ManualCaseName);

// ---- a serial adapter pulled out while the program measures ---------------------

// A 1000 Hz square wave on DSR until the adapter goes at 1.5 s of machine time;
// from then on every call fails as a vanished USB device's do.
constexpr int64_t kPulledAtNs = 1'500'000'000;
constexpr int64_t kHalfPeriodNs = 500'000;

TtyOps VanishingAdapter() {
  TtyOps ops = kLinuxTty;
  ops.open = [](const char*) { return 42; };
  ops.close = [](int) { return 0; };
  ops.get_lines = [](int, int* tiocm) {
    if (pc::Now() >= kPulledAtNs) {
      errno = EIO;
      return -1;
    }
    *tiocm = (pc::Now() / kHalfPeriodNs) % 2 == 0 ? TIOCM_DSR : 0;
    return 0;
  };
  ops.get_counts = [](int, serial_icounter_struct*) {
    errno = ENOTTY;
    return -1;
  };
  ops.set_lines = [](int, int, int) { return pc::Now() >= kPulledAtNs ? (errno = EIO, -1) : 0; };
  ops.is_terminal = [](int) { return 1; };
  ops.is_usb = [](const char*) { return true; };
  return ops;
}

TEST(SerialAdapter, PulledOutMidRunWarnsOnceAndTheBusIsEmptyFromThenOn) {
  fixture::WorkDir dir;
  const TtyOps vanishing = VanishingAdapter();
  testing::internal::CaptureStderr();
  fixture::RunSpec run_spec;
  run_spec.input = "tty:/dev/ttyUSB-vanishing";
  run_spec.tty = &vanishing;
  run_spec.run_for = "6s";
  // Down to the 0.1 s gates of the 10 Hz step, one step per gate.
  run_spec.keys = "2.5s=space,3.2s=space,3.7s=space";
  fixture::RunResult result = fixture::RunProgram(run_spec);
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_EQ(result.status, 0) << "the run goes on to its end";
  EXPECT_EQ(Occurrences(said, "empty bus"), 1u) << said;
  EXPECT_TRUE(Contains(said, "/dev/ttyUSB-vanishing")) << said;
  ASSERT_GE(result.rows.size(), 4u);
  EXPECT_GT(result.rows.front().count, 900) << "the tone was counted while the adapter was there";
  int after = 0;
  for (const auto& row : result.rows) {
    if (row.seconds < 2.6) continue;
    ++after;
    EXPECT_EQ(row.count, 0) << "an empty bus reads FFh, which counts nothing (at " << row.seconds << " s)";
  }
  EXPECT_GT(after, 10) << "readings go on after the adapter is gone";
  EXPECT_FALSE(pc::Uart.attached);
}

// ---- files that cannot be written at the end ------------------------------------

// A folder put in Debug.log's place while the run measures: the report's new
// file, made at the start, cannot replace it.
TEST(UnwritableOutput, DebugLogAndPrinterFailuresGiveOneClearLine) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    const char* tail;
    std::function<void(const fixture::WorkDir&)> spoil;
    const char* printer;       // in the work folder
    int status;
    const char* screen_line;   // on the text screen, once
    const char* stderr_line;   // on standard error, once
    bool needs_root = false;
  } cases[] = {
      {"Debug.log is a directory", "DEBUG", [](const auto& d) { fs::create_directory(d.path() + "/Debug.log"); },
       nullptr, 3, "Debug.log could not be written", "Debug.log: is a directory, not a regular file"},
      {"the printer takes nothing", "AUTHOR",
       [](const auto& d) { mknod((d.path() + "/full").c_str(), S_IFCHR | 0600, makedev(1, 7)); }, "full", 0,
       nullptr, "could not be written (No space left on device)", true},
      {"no printer there", "AUTHOR", [](const auto&) {}, "no-such-folder/lp0", 0, nullptr,
       "could not be written (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    fixture::WorkDir dir;
    // The outputs are made at the start: spoiled afterwards, while the run measures.
    std::function<void()> spoil = [&] { c.spoil(dir); };
    // The printer is the device or file the environment names.
    if (c.printer) setenv("ZENTROLO_PRINTER", (dir.path() + "/" + c.printer).c_str(), 1);
    testing::internal::CaptureStderr();
    fixture::RunSpec run_spec;
    // ESC ends the run after the first gate; from 1.1 s on, more end the waits.
    run_spec.keys = "100ms=esc";
    run_spec.run_for = "1100ms";
    run_spec.tail = c.tail;
    run_spec.probes = {{"50ms", spoil}};
    fixture::RunResult result = fixture::RunProgram(run_spec);
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("ZENTROLO_PRINTER");

    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(Contains(result.screen_text, "Zentrolo " ZENTROLO_VERSION)) << "the farewell follows";
    if (c.screen_line) {
      EXPECT_EQ(Occurrences(result.screen_text, c.screen_line), 1u) << result.screen_text;
    }
    EXPECT_EQ(Occurrences(said, c.stderr_line), 1u) << said;
    EXPECT_EQ(Occurrences(said, "\n"), 1u) << said;
    EXPECT_EQ(pc::Uart.mcr, 0);
  }
}

}  // namespace
