// Test and benchmark support: programs started beside the test (the built
// program, a private PulseAudio and its player), with their standard streams
// and environment chosen, waited for with a limit and stopped for sure.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

// Polls done() every 2 ms until it is true or the limit has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

struct ChildSpec {
  // argv[0] is a path, or a name looked up on PATH.
  std::vector<std::string> argv;
  // NAME=VALUE words added to the environment it inherits.
  std::vector<std::string> env;
  // Files for its standard input, output and error; output and error are
  // made when missing and truncated, or appended to with `append`.
  std::string in = "/dev/null", out = "/dev/null", err = "/dev/null";
  bool append = false;
  // >= 0: the slave side of a pseudo-terminal, which becomes its controlling
  // terminal and its three streams, in a session of its own.
  int terminal = -1;
  // The signals a test sends start at their defaults, as from an
  // interactive shell, whatever ran the test (a background job ignores
  // SIGINT and SIGQUIT); but this one, which the child ignores on purpose.
  int ignored_signal = 0;
  // It ends with the test's process: no daemon outlives a crashed test.
  bool ends_with_test = false;
};

// The child's pid (-1 when none could be made). It gets no descriptor of the
// test's but its three streams; it exits 127 when argv[0] cannot be run.
pid_t StartChild(const ChildSpec& spec);
// The built program with these words, in the current directory.
ChildSpec ProgramSpec(const std::vector<std::string>& args);
// Its exit status, 1000 + N when signal N ended it; -1 when it had not ended
// within the limit and was killed.
int WaitChild(pid_t pid, std::chrono::milliseconds limit);
bool ChildEnded(pid_t pid);
// SIGTERM, then SIGKILL when it has not ended within 2 s; *pid becomes 0.
void StopChild(pid_t* pid);

// What a shell command writes on its standard output.
std::string CommandOutput(const std::string& command);

}  // namespace fixture
