#include "tests/support/pty_program.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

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

void PtyProgram::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  struct winsize size{};
  size.ws_row = 25;
  size.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
  before = SttyAll(slave);
  ChildSpec spec = ProgramSpec(args);
  spec.env = env;
  spec.terminal = slave;
  pid = StartChild(spec);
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
