#include "tests/support/pty_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fixture {

std::string SttyAll(int fd) {
  std::string text;
  const char* name = ttyname(fd);
  if (!name) return text;
  std::FILE* out = popen(("stty -a -F " + std::string(name) + " 2>&1").c_str(), "r");
  if (!out) return text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  pclose(out);
  return text;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void PtyProgram::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  struct winsize size{};
  size.ws_row = 25;
  size.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
  before = SttyAll(slave);
  pid = fork();
  if (pid != 0) return;
  close(master);
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  // As from an interactive shell: a background job would ignore SIGINT.
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1, SIGPIPE}) signal(s, SIG_DFL);
  std::vector<char*> argv = {const_cast<char*>(ZENTROLO_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(ZENTROLO_BINARY, argv.data());
  _exit(127);
}

void PtyProgram::Drain() {
  char bytes[4096];
  pollfd fd{master, POLLIN, 0};
  ssize_t got = 0;
  while (poll(&fd, 1, 0) > 0 && (got = read(master, bytes, sizeof bytes)) > 0) output.append(bytes, got);
}

bool PtyProgram::Raw() {
  termios now{};
  return tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
}

bool PtyProgram::Type(const std::string& bytes) {
  return write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool PtyProgram::Resize(int new_columns) {
  struct winsize size{};
  size.ws_row = 25;
  size.ws_col = static_cast<unsigned short>(new_columns);
  columns = new_columns;
  return ioctl(master, TIOCSWINSZ, &size) == 0;
}

bool PtyProgram::Shows(const std::string& text, std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        Drain();
        return output.find(text) != std::string::npos;
      },
      limit);
}

int PtyProgram::Wait(std::chrono::milliseconds limit) {
  int status = -1;
  bool ended = WaitFor(
      [&] {
        Drain();
        int raw_status = 0;
        if (waitpid(pid, &raw_status, WNOHANG) != pid) return false;
        status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : 1000 + WTERMSIG(raw_status);
        return true;
      },
      limit);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return status;
}

PtyProgram::~PtyProgram() {
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
}

}  // namespace fixture
