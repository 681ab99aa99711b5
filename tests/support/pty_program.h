// Test support: the built program on a pseudo-terminal of its own, as a
// user at a terminal runs it, and the terminal's settings as stty shows
// them.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace fixture {

// The terminal's settings as `stty -a` shows them.
std::string SttyAll(int fd);

// The program with the terminal as its controlling terminal (`columns` x
// 25), in the current directory, with these words added to its environment;
// the signals a test sends start at their defaults, whatever ran the test.
struct PtyProgram {
  int columns = 80;
  int master = -1;
  int slave = -1;
  pid_t pid = -1;
  std::string output;   // everything it wrote to the terminal
  std::string before;   // the terminal's settings before the program started

  void Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // Reads what the program wrote, so that it never waits on the terminal.
  void Drain();
  bool Raw();   // the terminal is out of canonical mode
  bool Type(const std::string& bytes);
  // The terminal takes a new width, and the program a SIGWINCH.
  bool Resize(int new_columns);
  // Waits until the output holds text.
  bool Shows(const std::string& text, std::chrono::milliseconds limit);
  // The exit status (128 + N for a signal that ended it); -1 when it had to be killed.
  int Wait(std::chrono::milliseconds limit);
  ~PtyProgram();
};

}  // namespace fixture
