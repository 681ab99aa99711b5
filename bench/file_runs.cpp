// Recordings measured by the program itself, as a child process, beside a
// pitch tracker (aubiopitch) on the same file in the same run, and the peak
// memory of a one-hour file.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "host/readings/readings.h"
#include "host/run/session.h"
#include "pc/machine.h"

namespace {

constexpr double kToneHz = 1000;
constexpr int kCompareRate = 44100;
constexpr int kCompareSeconds = 60;
constexpr int kCompareRounds = 5;
constexpr int kLongRate = 48000;
constexpr int kLongSeconds = 3600;
// High in the band: the most edges a second to keep or to stream.
constexpr double kLongToneHz = 15000;

constexpr const char* kChildReport = "\nzentrolo_bench child:";

}  // namespace

// A forked child's peak memory counts the pages of the process it was
// forked from, so the measured program is forked from a fresh copy of this
// program (RunChildAndReport), not from this one with its benchmarks
// behind it.
ChildRun RunChild(const std::vector<std::string>& args) {
  ChildRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  std::vector<std::string> spawn = {"/proc/self/exe", kRunChildOption};
  spawn.insert(spawn.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : spawn) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Its standard error (the summary, aubiopitch's notes) is dropped, as
    // its output is once read.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0 && dup2(null_fd, STDERR_FILENO) >= 0 && null_fd != STDERR_FILENO) close(null_fd);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[65536];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;)
    if (n > 0) run.out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  size_t at = run.out.rfind(kChildReport);
  long rss_kb = 0;
  double wall_s = 0;
  int child_status = -1;
  if (at == std::string::npos ||
      std::sscanf(run.out.c_str() + at + std::strlen(kChildReport), " maxrss_kb=%ld wall_s=%lf status=%d", &rss_kb,
                  &wall_s, &child_status) != 3)
    return run;
  run.out.resize(at);
  run.max_rss_mb = rss_kb / 1024.0;
  run.wall_s = wall_s;
  run.ok = child_status == 0;
  return run;
}

namespace {

std::vector<std::string> CounterArgs(const char* path, int seconds) {
  return {ZENTROLO_BINARY, std::string("--input=wav:") + path, "--clock=virtual", "--display=none",
          "--run-for=" + std::to_string(seconds) + "s", "--log=-"};
}

// The largest distance of a full gate's reciprocal reading from hz, in ppm.
double WorstHiresPpm(const std::string& csv, double hz, int* gates) {
  std::istringstream in(csv);
  std::string line;
  double worst = 0;
  *gates = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string f; std::getline(cells, f, ',');) fields.push_back(f);
    // seconds,view,count,reading,hires_hz,...,gate,...: the reading has no comma.
    if (fields.size() < 5 || fields[4].empty() || line.find(",full") == std::string::npos) continue;
    char* end = nullptr;
    double value = std::strtod(fields[4].c_str(), &end);
    if (end == fields[4].c_str()) continue;
    worst = std::max(worst, std::fabs(value - hz) / hz * 1e6);
    ++*gates;
  }
  return worst;
}

// Wall time from the start of the session (the file opened and read as the
// source needs) to the first reading, in this process.
double FirstReadingSeconds(const char* path) {
  SessionOptions options;
  options.input = ParseInput(std::string("wav:") + path);
  options.run_for_ns = 1'500'000'000;
  int64_t first_ns = -1;
  options.watch = [&first_ns](const ReadingSnapshot&) {
    if (first_ns < 0) first_ns = pc::RealMonotonicNs();
  };
  int64_t start = pc::RealMonotonicNs();
  if (RunSession(options) == kStatusUnusable) return -1;
  return first_ns < 0 ? -1 : (first_ns - start) * 1e-9;
}

}  // namespace

bool HavePeer() { return std::system("command -v aubiopitch >/dev/null 2>&1") == 0; }

// A sine at -6 dBFS in 16 bits, mono, written in blocks.
bool WriteSine(const char* path, int rate, int seconds, double hz) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (!file) return false;
  std::vector<short> block(rate);
  bool ok = true;
  for (int64_t first = 0; ok && first < int64_t{rate} * seconds; first += rate) {
    for (int i = 0; i < rate; ++i)
      block[i] = static_cast<short>(16384 * std::sin(2 * M_PI * std::fmod(hz * (first + i) / rate, 1.0)));
    ok = sf_write_short(file, block.data(), rate) == rate;
  }
  return sf_close(file) == 0 && ok;
}

int RunChildAndReport(int argc, char** argv) {
  std::fflush(stdout);
  int64_t start = pc::RealMonotonicNs();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage{};
  if (argc < 1 || pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  double wall_s = (pc::RealMonotonicNs() - start) * 1e-9;
  std::printf("%s maxrss_kb=%ld wall_s=%.6f status=%d\n", kChildReport, usage.ru_maxrss, wall_s,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

FileResult MeasureFiles() {
  FileResult result;
  EnterDataDirectory();
  const char* compare = "compare44k.wav";
  if (!WriteSine(compare, kCompareRate, kCompareSeconds, kToneHz)) return result;
  const bool peer = HavePeer();
  std::vector<double> ours, theirs;
  ChildRun last;
  // Interleaved, after one warm-up run of each (the file in the page cache).
  for (int round = -1; round < kCompareRounds; ++round) {
    ChildRun run = RunChild(CounterArgs(compare, kCompareSeconds));
    if (!run.ok) return result;
    if (round >= 0) ours.push_back(run.wall_s);
    last = run;
    if (!peer) continue;
    ChildRun other = RunChild({"aubiopitch", "-i", compare});
    if (other.ok && round >= 0) theirs.push_back(other.wall_s), result.peer_rss_mb = other.max_rss_mb;
  }
  result.ran = true;
  result.rss_mb_60s = last.max_rss_mb;
  result.wall_s = Median(ours);
  result.speed_vs_realtime = kCompareSeconds / result.wall_s;
  result.hires_error_ppm = WorstHiresPpm(last.out, kToneHz, &result.full_gates);
  result.peer_ran = !theirs.empty();
  result.peer_wall_s = Median(theirs);
  if (result.peer_ran) result.time_vs_peer = result.wall_s / result.peer_wall_s;
  std::remove(compare);

  const char* hour = "hour48k.wav";
  if (WriteSine(hour, kLongRate, kLongSeconds, kLongToneHz)) {
    ChildRun run = RunChild(CounterArgs(hour, kLongSeconds));
    result.long_ran = run.ok;
    result.long_peak_rss_mb = run.max_rss_mb;
    result.long_wall_s = run.wall_s;
    result.long_first_row_s = FirstReadingSeconds(hour);
  }
  std::remove(hour);
  return result;
}

// A day of the shortest gates (20 ms: four precision steps down) of a tone,
// with --plot and --log, at the largest cost per port access so that the day
// takes about a minute.
PlotDayResult MeasurePlotDay() {
  PlotDayResult result;
  EnterDataDirectory();
  const char* picture = "day.svg";
  ChildRun run = RunChild({ZENTROLO_BINARY, "--input=tone:1000", "--clock=virtual:50000", "--display=none",
                           "--run-for=86400s", "--keys=1s=space,2s=space,3s=space,4s=space", "--log=day.csv",
                           std::string("--plot=") + picture});
  std::error_code error;
  result.ran = run.ok;
  result.peak_rss_mb = run.max_rss_mb;
  result.wall_s = run.wall_s;
  result.picture_kb = static_cast<double>(std::filesystem::file_size(picture, error)) / 1024;
  result.log_mb = static_cast<double>(std::filesystem::file_size("day.csv", error)) / (1024 * 1024);
  std::remove(picture);
  std::remove("day.csv");
  return result;
}
