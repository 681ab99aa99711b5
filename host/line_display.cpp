#include "host/line_display.h"

#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "host/readings.h"
#include "host/terminal_keys.h"
#include "pc/cpu.h"

namespace {

constexpr int kFramePollMs = 20;
// A lone ESC and the start of an escape sequence look alike; bytes of one
// sequence arrive together, so a pause this long ends the wait.
constexpr int kEscapeWaitMs = 50;

// A command that needs the terminal: the counter's thread asks, the main
// thread stops reading keys and printing, then the command runs.
enum ExternalState { kNoCommand, kPauseAsked, kPaused };
std::atomic<int> external_state{kNoCommand};
std::atomic<bool> line_display_running{false};
constexpr int kPauseWaitMs = 200;

struct termios saved_termios;
std::atomic<bool> terminal_saved{false};
std::atomic<bool> status_line_open{false};
std::atomic<int> line_output_fd{STDOUT_FILENO};
std::FILE* line_output = stdout;

void Show(const std::string& line, bool on_terminal) {
  if (on_terminal) {
    std::fprintf(line_output, "\r%s\x1b[K", line.c_str());
    status_line_open.store(true);
  } else {
    std::fprintf(line_output, "%s\n", line.c_str());
  }
  std::fflush(line_output);
}

// An exception that nobody catches ends the program without running exit
// hooks: the terminal is put back first.
std::terminate_handler previous_terminate = nullptr;
[[noreturn]] void RestoreThenTerminate() {
  RestoreTerminal();
  if (previous_terminate) previous_terminate();
  std::abort();
}

// The terminal's mode while the line display runs, for going back into it.
struct termios raw_termios;

// Ctrl+Z gives the shell its own terminal mode back; fg brings ours again.
void OnStop(int) {
  int saved_errno = errno;
  if (terminal_saved.load()) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  raise(SIGSTOP);
  errno = saved_errno;
}
void OnContinue(int) {
  int saved_errno = errno;
  if (terminal_saved.load()) tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios);
  errno = saved_errno;
}
void CatchStopAndContinue() {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, nullptr);
}

// Non-canonical, no echo; signals (Ctrl+C) still reach the program.
bool EnterRawMode() {
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return false;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    std::atexit(RestoreTerminal);
    previous_terminate = std::set_terminate(RestoreThenTerminate);
    CatchStopAndContinue();
  }
  raw_termios = saved_termios;
  raw_termios.c_lflag &= ~(ICANON | ECHO);
  raw_termios.c_cc[VMIN] = 0;
  raw_termios.c_cc[VTIME] = 0;
  terminal_saved.store(true);
  return tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios) == 0;
}

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct KeyInput {
  bool open = true;
  std::string pending;
  int64_t last_byte_ms = 0;
  std::vector<pc::KeyPress> keys;
};

// Waits up to one frame for typed bytes and pushes every key they complete.
void PumpKeys(KeyInput* input) {
  bool waiting = !input->pending.empty();
  if (!input->open) {
    usleep(kFramePollMs * 1000);
    return;
  }
  struct pollfd fd{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&fd, 1, waiting ? kEscapeWaitMs : kFramePollMs);
  if (ready > 0) {
    char bytes[64];
    ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got > 0) {
      input->pending.append(bytes, static_cast<size_t>(got));
      input->last_byte_ms = MonotonicMs();
    } else if (got == 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      input->open = false;
    }
  }
  bool timed_out = !input->open || MonotonicMs() - input->last_byte_ms >= kEscapeWaitMs;
  input->keys.clear();
  DecodeTerminalKeys(&input->pending, timed_out, &input->keys);
  for (const auto& key : input->keys) pc::KeyboardPush(key.ch, key.scan);
}

// True while a command has the terminal; input starts afresh afterwards.
bool PausedForCommand(KeyInput* input, bool* paused) {
  int state = external_state.load();
  if (state == kPauseAsked) external_state.compare_exchange_strong(state, kPaused);
  if (state != kNoCommand) {
    *paused = true;
    usleep(kFramePollMs * 1000);
    return true;
  }
  if (*paused) {
    *paused = false;
    input->pending.clear();
    input->open = EnterRawMode() || !isatty(STDIN_FILENO);
  }
  return false;
}

int WaitStatusOf(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

constexpr int kWaitStepMs = 10;
constexpr int kHangUpGraceMs = 1000;

// The command runs through /bin/sh in a process group of its own, which
// holds the terminal while it runs: Ctrl+C there ends the command, not the
// counter. The wait watches for the end of the run, so that a signal or a
// closed window hangs the whole group up rather than waiting for the user.
void GiveTerminalTo(pid_t group) {
  if (!isatty(STDIN_FILENO)) return;
  // Taking the terminal back from the background would stop us otherwise.
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, &saved);
  tcsetpgrp(STDIN_FILENO, group);
  sigaction(SIGTTOU, &saved, nullptr);
}

int RunWatchingForTheEnd(const std::string& command) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(child, child);
  GiveTerminalTo(child);
  int status = -1;
  int hung_up_ms = -1;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || done < 0) break;
    if (hung_up_ms < 0 && pc::Cpu.abort_status.load() != 0) {
      kill(-child, SIGHUP);
      kill(-child, SIGTERM);
      hung_up_ms = 0;
    } else if (hung_up_ms >= 0 && (hung_up_ms += kWaitStepMs) > kHangUpGraceMs) {
      kill(-child, SIGKILL);
    }
    usleep(kWaitStepMs * 1000);
  }
  GiveTerminalTo(getpgrp());
  return status;
}

}  // namespace

int RunExternalInTerminal(const std::string& command) {
  if (line_display_running.load()) {
    external_state.store(kPauseAsked);
    for (int waited_ms = 0; waited_ms < kPauseWaitMs && external_state.load() != kPaused; ++waited_ms)
      usleep(1000);
  }
  RestoreTerminal();
  int status = RunWatchingForTheEnd(command);
  external_state.store(kNoCommand);
  return WaitStatusOf(status);
}

namespace {

// What the terminal shows: the hint line of the view last shown, the status
// line, and the key last typed (named for a moment after it).
struct Shown {
  bool on_terminal = false;
  ProgramView hints_view = ProgramView::Starting;
  std::string line;
  std::string key;
  int64_t key_ms = 0;
};

constexpr int64_t kKeyShownMs = 1500;

// The hint line stays as a line of its own above the status line.
void ShowHints(const std::string& hints, Shown* shown) {
  if (shown->on_terminal)
    std::fprintf(line_output, "\r%s\x1b[K\n", hints.c_str());
  else
    std::fprintf(line_output, "%s\n", hints.c_str());
  status_line_open.store(false);
  shown->line.clear();
}

void ShowState(const KeyInput& input, Shown* shown) {
  const int64_t now_ms = MonotonicMs();
  if (!input.keys.empty()) {
    shown->key = KeyName(input.keys.back());
    shown->key_ms = now_ms;
  } else if (now_ms - shown->key_ms > kKeyShownMs) {
    shown->key.clear();
  }
  ViewRecord view = CurrentView();
  if (view.view == ProgramView::Ending) return;
  std::string hints = KeyHints(view);
  if (view.view != shown->hints_view && !hints.empty()) ShowHints(hints, shown);
  shown->hints_view = view.view;
  // The reciprocal value changes with every gate: a line is printed when the
  // text it gives changes, not only when the counter's own reading does.
  std::string line = StatusLine(LatestReading(), view, shown->key);
  if (line != shown->line) Show(line, shown->on_terminal);
  shown->line = std::move(line);
}

// The cycle that reads ESC is a gate of one poll: the last line left is the
// last full reading instead.
void ShowLastFullReading(Shown* shown) {
  ReadingSnapshot full = LatestFullReading();
  if (full.serial == 0) return;
  std::string line = StatusLine(full, ViewRecord{ProgramView::Counter, 0, false}, "");
  if (line != shown->line) Show(line, shown->on_terminal);
}

}  // namespace

void RunLineDisplay(const std::atomic<bool>* finished, std::FILE* out) {
  line_output = out;
  line_output_fd.store(fileno(out));
  KeyInput input;
  input.open = EnterRawMode() || !isatty(STDIN_FILENO);
  Shown shown;
  shown.on_terminal = isatty(fileno(out));
  line_display_running.store(true);
  bool paused = false;
  while (!finished->load()) {
    if (PausedForCommand(&input, &paused)) {
      shown.hints_view = ProgramView::Manual;
      continue;
    }
    PumpKeys(&input);
    ShowState(input, &shown);
  }
  ShowLastFullReading(&shown);
  line_display_running.store(false);
  RestoreTerminal();
}

void RestoreTerminal() {
  if (status_line_open.exchange(false)) {
    ssize_t written = write(line_output_fd.load(), "\n", 1);
    (void)written;
  }
  if (terminal_saved.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}
