#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fixture {

namespace {

void Redirect(const std::string& path, int flags, int fd) {
  const int opened = open(path.c_str(), flags, 0644);
  if (opened < 0) return;
  dup2(opened, fd);
  if (opened != fd) close(opened);
}

// In the forked child, before exec: nothing here may return to the test.
[[noreturn]] void BecomeChild(const ChildSpec& spec, char** argv) {
  if (spec.ends_with_test) prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (spec.terminal >= 0) {
    setsid();
    ioctl(spec.terminal, TIOCSCTTY, 0);
    for (int fd : {0, 1, 2}) dup2(spec.terminal, fd);
  } else {
    const int written = O_WRONLY | O_CREAT | (spec.append ? O_APPEND : O_TRUNC);
    Redirect(spec.in, O_RDONLY, 0);
    Redirect(spec.out, written, 1);
    Redirect(spec.err, written, 2);
  }
  close_range(3, ~0U, 0);
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1, SIGPIPE})
    signal(s, s == spec.ignored_signal ? SIG_IGN : SIG_DFL);
  for (const std::string& pair : spec.env) putenv(const_cast<char*>(pair.c_str()));
  execvp(argv[0], argv);
  _exit(127);
}

}  // namespace

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

pid_t StartChild(const ChildSpec& spec) {
  if (spec.argv.empty()) return -1;
  // Made before the fork: the child only calls what is safe there.
  std::vector<char*> argv;
  for (const std::string& word : spec.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) BecomeChild(spec, argv.data());
  return pid;
}

ChildSpec ProgramSpec(const std::vector<std::string>& args) {
  ChildSpec spec;
  spec.argv = {ZENTROLO_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return spec;
}

int WaitChild(pid_t pid, std::chrono::milliseconds limit) {
  int raw = 0;
  if (!WaitFor([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, limit)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
}

bool ChildEnded(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

void StopChild(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  WaitChild(*pid, std::chrono::seconds(2));
  *pid = 0;
}

std::string CommandOutput(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  return text;
}

}  // namespace fixture
