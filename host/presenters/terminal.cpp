#include "host/presenters/terminal.h"

#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "host/readings/messages.h"
#include "pc/cpu.h"
#include "pc/dos.h"

namespace {

struct termios saved_termios;
std::atomic<bool> terminal_saved{false};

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
// Ctrl+Z ignored when the program started stays ignored.
void CatchStopAndContinue() {
  struct sigaction action{}, before{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStop;
  if (sigaction(SIGTSTP, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, nullptr);
}

}  // namespace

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

void RestoreTerminal() {
  EndStatusLine();
  if (terminal_saved.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

namespace {

int WaitStatusOf(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

constexpr int kWaitStepMs = 10;
// The command is asked to end (SIGTERM: a pager then puts its screen back),
// then hung up, then killed.
constexpr int kHangUpAfterMs = 300;
constexpr int kKillAfterMs = 1000;

// The command runs through /bin/sh in a process group of its own, which
// holds the terminal while it runs: Ctrl+C there ends the command, not the
// counter. The wait watches for the end of the run, so that a signal, a
// closed window or the end --run-for sets ends the whole group rather than
// waiting for the user.
void GiveTerminalTo(pid_t group) {
  if (!isatty(STDIN_FILENO)) return;
  // Taking the terminal back from the background would stop us otherwise.
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, &saved);
  tcsetpgrp(STDIN_FILENO, group);
  sigaction(SIGTTOU, &saved, nullptr);
}

int64_t MonotonicMs() {
  struct timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

// Ends the group step by step; true once it has been asked to end.
void EndGroupStep(pid_t group, int64_t asked_ms) {
  const int64_t since = MonotonicMs() - asked_ms;
  if (since >= kKillAfterMs)
    kill(-group, SIGKILL);
  else if (since >= kHangUpAfterMs)
    kill(-group, SIGHUP);
}

}  // namespace

int RunHoldingTheTerminal(const std::string& command) {
  // A pager sets the terminal its own way and, ended by a signal, may leave
  // it so: it gets back exactly the settings it had before the command.
  struct termios before{};
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &before) == 0;
  const int64_t left_ns = pc::DosCommandTimeLeftNs();
  const int64_t start_ms = MonotonicMs();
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
  int64_t asked_ms = -1;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || done < 0) break;
    const bool run_ends = pc::Cpu.abort_status.load() != 0 ||
                          (left_ns != INT64_MAX && (MonotonicMs() - start_ms) * 1'000'000 >= left_ns);
    if (asked_ms < 0 && run_ends) {
      kill(-child, SIGTERM);
      asked_ms = MonotonicMs();
    } else if (asked_ms >= 0) {
      EndGroupStep(child, asked_ms);
    }
    usleep(kWaitStepMs * 1000);
  }
  GiveTerminalTo(getpgrp());
  if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &before);
  return WaitStatusOf(status);
}
