// What a run in real time costs the PC, and what a busy PC costs it: the
// program itself as a child process, user plus system time over wall time,
// on the paced clock and on the real one (the way it ran before); then a
// file played in real time beside a busy process on every core.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "tests/support/child_process.h"

namespace {

constexpr double kToneHz = 1000;
constexpr int kRate = 48000;
constexpr int kRunSeconds = 10;
constexpr double kTickS = 119 / 1193181.8;
constexpr int kFirstGateTicks = 10026;

struct Usage {
  bool ok = false;
  double cpu_share = 0;  // user + system over wall
  std::string log;
};

// Runs the program with its log into a file; the child's own times from wait4.
Usage RunMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Usage usage;
  const std::string log = "cpu-share-log.csv";
  fixture::ChildSpec spec = fixture::ProgramSpec(args);
  spec.argv.push_back("--log=" + log);
  spec.env = env;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fixture::StartChild(spec);
  int status = 0;
  rusage used{};
  if (pid < 0 || wait4(pid, &status, 0, &used) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return usage;
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  usage.cpu_share = (seconds(used.ru_utime) + seconds(used.ru_stime)) / wall_s;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  usage.log = text.str();
  usage.ok = true;
  return usage;
}

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char ch : line) {
    if (ch == '"') quoted = !quoted;
    if (ch == ',' && !quoted)
      fields.emplace_back();
    else
      fields.back() += ch;
  }
  return fields;
}

// Full gates of the first step that read the tone (the gate rule, and the
// reciprocal reading to 20 ppm), or, with marks_count, say why not (a word
// other than ok).
double ShareRight(const std::string& log, bool marks_count, int* full_gates) {
  std::istringstream in(log);
  std::string line;
  std::getline(in, line);
  std::map<std::string, size_t> column;
  std::vector<std::string> names = SplitCsv(line);
  for (size_t i = 0; i < names.size(); ++i) column[names[i]] = i;
  int good = 0;
  *full_gates = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f = SplitCsv(line);
    auto field = [&](const char* name) { return column.count(name) && column[name] < f.size() ? f[column[name]] : ""; };
    if (field("gate") != "full" || field("view") != "main") continue;
    ++*full_gates;
    const double count = std::atof(field("count").c_str());
    const std::string hires = field("hires_hz");
    const std::string word = field("quality");
    const bool counted = count >= std::floor(kToneHz * kFirstGateTicks * kTickS) &&
                         count <= std::floor(kToneHz * (kFirstGateTicks + 1) * kTickS) + 2;
    const bool timed = !hires.empty() && std::fabs(std::atof(hires.c_str()) - kToneHz) <= kToneHz * 20e-6;
    if ((counted && timed) || (marks_count && !word.empty() && word != "ok")) ++good;
  }
  return *full_gates > 0 ? static_cast<double>(good) / *full_gates : std::nan("");
}

std::vector<std::string> FileArgs(const char* clock) {
  return {"--input=wav:cpu-share.wav", std::string("--clock=") + clock, "--display=none",
          "--run-for=" + std::to_string(kRunSeconds) + "s"};
}

// ---- a private sound server, as the capture test starts one ----------------

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  fixture::ChildSpec spec;
  spec.argv = argv;
  spec.env = env;
  spec.ends_with_test = true;
  return fixture::StartChild(spec);
}

bool OutputHas(const std::string& command, const char* text) {
  return fixture::CommandOutput(command).find(text) != std::string::npos;
}

bool WaitUntil(const std::string& command, const char* text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!OutputHas(command, text))
    if (std::chrono::steady_clock::now() > deadline) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

// The tone played into a null sink whose monitor is a capture source; both
// clocks, one run each. False where no private PulseAudio starts.
bool MeasureCapture(double* paced, double* real) {
  char pattern[] = "/tmp/zentrolo-bench-pulse-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  const std::string dir = pattern, socket = dir + "/native";
  mkdir((dir + "/home").c_str(), 0700);
  pid_t server = Spawn({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--disable-shm=yes", "-L",
                        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                        "module-null-sink sink_name=zsink rate=48000 channels=1", "-L",
                        "module-remap-source master=zsink.monitor source_name=zcapture "
                        "source_properties=device.description=Zcapture"},
                       {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir + "/home"});
  const std::string server_env = "PULSE_SERVER=unix:" + socket;
  bool ran = server > 0 && WaitUntil(server_env + " pactl list short sources 2>/dev/null", "zcapture");
  pid_t player = 0;
  if (ran) {
    player = Spawn({"paplay", "-d", "zsink", "cpu-share-long.wav"}, {server_env});
    ran = WaitUntil(server_env + " pactl list short sink-inputs 2>/dev/null", "\t");
  }
  for (const char* clock : {"paced", "real"}) {
    if (!ran) break;
    Usage u = RunMeasured({"--input=audio:Zcapture", std::string("--clock=") + clock, "--display=none",
                           "--run-for=" + std::to_string(kRunSeconds) + "s"},
                          {server_env, "SDL_AUDIODRIVER=pulseaudio"});
    ran = u.ok;
    *(clock[0] == 'p' ? paced : real) = u.cpu_share;
  }
  fixture::StopChild(&player);
  fixture::StopChild(&server);
  std::system(("rm -rf '" + dir + "'").c_str());
  return ran;
}

}  // namespace

CpuShareResult MeasureCpuShares() {
  CpuShareResult r;
  const double nan = std::nan("");
  r.file_paced = r.file_real = r.capture_paced = r.capture_real = nan;
  r.busy_paced_right_or_marked = r.busy_paced_right = r.busy_real_right_or_marked = r.busy_real_right = nan;
  EnterDataDirectory();
  if (!WriteSine("cpu-share.wav", kRate, kRunSeconds + 2, kToneHz) ||
      !WriteSine("cpu-share-long.wav", kRate, 4 * kRunSeconds, kToneHz))
    return r;
  Usage paced = RunMeasured(FileArgs("paced"));
  Usage real = RunMeasured(FileArgs("real"));
  if (paced.ok) r.file_paced = paced.cpu_share;
  if (real.ok) r.file_real = real.cpu_share;
  if (!MeasureCapture(&r.capture_paced, &r.capture_real)) r.capture_paced = r.capture_real = nan;

  // A busy process on every core, as `yes >/dev/null` would be.
  std::vector<pid_t> busy;
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1u;
    }
    if (pid > 0) busy.push_back(pid);
  }
  Usage busy_paced = RunMeasured(FileArgs("paced"));
  Usage busy_real = RunMeasured(FileArgs("real"));
  for (pid_t pid : busy) kill(pid, SIGKILL);
  for (pid_t pid : busy) waitpid(pid, nullptr, 0);
  int gates = 0;
  if (busy_paced.ok) {
    r.busy_paced_right_or_marked = ShareRight(busy_paced.log, true, &r.busy_full_gates);
    r.busy_paced_right = ShareRight(busy_paced.log, false, &gates);
  }
  if (busy_real.ok) {
    r.busy_real_right_or_marked = ShareRight(busy_real.log, true, &gates);
    r.busy_real_right = ShareRight(busy_real.log, false, &gates);
  }
  return r;
}
