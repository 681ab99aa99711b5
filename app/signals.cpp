#include "app/signals.h"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "host/presenters/terminal.h"
#include "pc/cpu.h"

namespace {

std::atomic<bool> pipe_errors_are_outputs{false};

// The signals the kernel raises for a fault of the program itself: such a
// fault gets the terminal back and then its old handling (a core dump, or a
// sanitizer's report); sent by another process they end the run as any
// other signal does.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
struct sigaction previous[NSIG];

bool IsFault(int signal_number) {
  for (int fault : kFaultSignals)
    if (fault == signal_number) return true;
  return false;
}

// Raised by this very process: by the kernel on its behalf (SIGPIPE and
// SIGXFSZ for a write, SIGSEGV for a bad address) or by abort().
bool OwnDoing(const siginfo_t* info) {
  return info && (info->si_code > 0 || ((info->si_code == SI_USER || info->si_code == SI_TKILL) &&
                                        info->si_pid == getpid()));
}

void OnSignal(int signal_number, siginfo_t* info, void*) {
  if (IsFault(signal_number) && OwnDoing(info)) {
    // Returning re-runs the faulting instruction, or abort() raises again,
    // under the old handling.
    RestoreTerminal();
    sigaction(signal_number, &previous[signal_number], nullptr);
    return;
  }
  // A write past the file size limit fails with EFBIG, which is reported.
  if (signal_number == SIGXFSZ && OwnDoing(info)) return;
  // A write into a closed pipe: when an output writes a stream, the write
  // fails with EPIPE and that output ends the run through the normal
  // shut-down; otherwise (the line display's own output) the run ends here.
  if (signal_number == SIGPIPE && pipe_errors_are_outputs.load() && OwnDoing(info)) return;
  pc::RequestAbort(128 + signal_number);
  RestoreTerminal();
}

// Every signal whose default action ends the process, except SIGKILL and
// SIGSTOP, which no handler can take.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  signals.insert(signals.end(), std::begin(kFaultSignals), std::end(kFaultSignals));
  for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) signals.push_back(n);
  return signals;
}

}  // namespace

void TakeEndingSignals(bool pipe_errors) {
  pipe_errors_are_outputs.store(pipe_errors);
  struct sigaction action{};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int signal_number : EndingSignals()) {
    if (sigaction(signal_number, nullptr, &previous[signal_number]) != 0) continue;
    // Ignored on entry: whoever started the program wants it so.
    if (!(previous[signal_number].sa_flags & SA_SIGINFO) && previous[signal_number].sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}
