// Whole recordings measured by the program beside aubiopitch on the same
// files in the same run: 10 and 60 minutes at 44.1, 48 and 192 kHz and 10
// minutes at 8 kHz, each program on its own in turn; then a folder of short
// recordings through xargs -P on every core, as a user measures a night's
// worth at once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "pc/clock.h"

namespace {

constexpr double kToneHz = 1000;
struct BenchFile {
  int rate, minutes, rounds;
};
// Five rounds of the ten-minute files, three of the hours, after a warm-up
// run of each program (the file in the page cache).
constexpr BenchFile kFiles[] = {{44100, 10, 5}, {48000, 10, 5}, {192000, 10, 5}, {8000, 10, 5},
                               {44100, 60, 3}, {48000, 60, 3}, {192000, 60, 3}};
constexpr int kManyFiles = 200;
constexpr int kManySeconds = 10;
constexpr int kManyRounds = 3;

std::vector<std::string> OurRun(const std::string& path) {
  return {ZENTROLO_BINARY, "--input=wav:" + path, "--clock=virtual", "--display=none", "--log=-"};
}

RecordingTimes TimeFile(const BenchFile& file, bool peer) {
  RecordingTimes t;
  t.rate = file.rate;
  t.minutes = file.minutes;
  t.rounds = file.rounds;
  const std::string path = "recording" + std::to_string(file.rate) + "-" + std::to_string(file.minutes) + ".wav";
  if (!WriteSine(path.c_str(), file.rate, file.minutes * 60, kToneHz)) return t;
  std::vector<double> ours, theirs;
  bool ok = true;
  for (int round = -1; round < file.rounds && ok; ++round) {
    const ChildRun run = RunChild(OurRun(path));
    ok = run.ok;
    if (round >= 0) ours.push_back(run.wall_s);
    t.peak_rss_mb = std::max(t.peak_rss_mb, run.max_rss_mb);
    if (!peer) continue;
    const ChildRun other = RunChild({"aubiopitch", "-i", path});
    if (other.ok && round >= 0) theirs.push_back(other.wall_s);
  }
  std::remove(path.c_str());
  t.ran = ok;
  t.wall_s = Median(ours);
  t.peer_ran = peer && theirs.size() == static_cast<size_t>(file.rounds);
  t.peer_wall_s = Median(theirs);
  return t;
}

// Wall seconds of one command line through the shell; < 0 when it failed.
double TimeCommand(const std::string& command) {
  const int64_t start = pc::RealMonotonicNs();
  const int status = std::system(command.c_str());
  const double wall_s = (pc::RealMonotonicNs() - start) * 1e-9;
  return status == 0 ? wall_s : -1;
}

// The folder's files, one program run each, as many at once as there are
// cores; every run's output read and dropped.
void TimeMany(bool peer, RecordingsResult* r) {
  namespace fs = std::filesystem;
  const fs::path folder = "many";
  fs::create_directory(folder);
  for (int i = 0; i < kManyFiles; ++i) {
    const std::string path = (folder / ("tone" + std::to_string(i) + ".wav")).string();
    if (!WriteSine(path.c_str(), 44100, kManySeconds, 300 + 13.7 * i)) return;
  }
  r->many = kManyFiles;
  r->at_once = static_cast<int>(std::thread::hardware_concurrency());
  const std::string files = "ls many/*.wav | xargs -P " + std::to_string(r->at_once) + " -I{} ";
  const std::string ours = files + "'" ZENTROLO_BINARY "' --input=wav:{} --clock=virtual --display=none --log=- "
                                   ">/dev/null 2>&1";
  const std::string theirs = files + "aubiopitch -i {} >/dev/null 2>&1";
  std::vector<double> our_s, their_s;
  for (int round = -1; round < kManyRounds; ++round) {
    const double a = TimeCommand(ours);
    if (a < 0) return;
    if (round >= 0) our_s.push_back(a);
    if (!peer) continue;
    const double b = TimeCommand(theirs);
    if (b > 0 && round >= 0) their_s.push_back(b);
  }
  r->many_ran = true;
  r->files_per_s = kManyFiles / Median(our_s);
  r->many_peer_ran = their_s.size() == static_cast<size_t>(kManyRounds);
  if (r->many_peer_ran) r->peer_files_per_s = kManyFiles / Median(their_s);
  fs::remove_all(folder);
}

}  // namespace

RecordingsResult MeasureRecordings() {
  EnterDataDirectory();
  RecordingsResult r;
  const bool peer = HavePeer();
  for (const BenchFile& file : kFiles) r.files.push_back(TimeFile(file, peer));
  TimeMany(peer, &r);
  return r;
}
