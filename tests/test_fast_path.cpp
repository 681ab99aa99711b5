// The fast path against the plain one in the same build: status reads taken
// at once where nothing can change, and the samples decoded and put through
// the front end ahead of the counter, must leave every output of a whole run
// as the plain path (ZENTROLO_PLAIN=1) leaves it, byte for byte: the log,
// the summary, standard output and error, the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

namespace fs = std::filesystem;

struct Outputs {
  int status = -1;
  std::string out, err, log, summary;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A run of the program in a folder of its own, with the shipped files.
struct Run {
  fs::path dir;
  pid_t pid = -1;
};

Run StartRun(const fs::path& dir, const std::vector<std::string>& args, bool plain) {
  fs::create_directories(dir);
  for (const char* name : {"font.dat", "config.cfg"})
    fs::copy_file(fs::path(ZENTROLO_SOURCE_DIR) / "data" / name, dir / name, fs::copy_options::overwrite_existing);
  fixture::ChildSpec spec;
  spec.argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string(), ZENTROLO_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {plain ? "ZENTROLO_PLAIN=1" : "ZENTROLO_PLAIN=0"};
  spec.out = (dir / "stdout.txt").string();
  spec.err = (dir / "stderr.txt").string();
  spec.ends_with_test = true;
  return Run{dir, fixture::StartChild(spec)};
}

Outputs Finish(const Run& run) {
  Outputs o;
  o.status = fixture::WaitChild(run.pid, std::chrono::minutes(10));
  o.out = Slurp(run.dir / "stdout.txt");
  o.err = Slurp(run.dir / "stderr.txt");
  o.log = Slurp(run.dir / "log.csv");
  o.summary = Slurp(run.dir / "summary.csv");
  return o;
}

// The first line where two texts part, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string line_a, line_b;
  for (int n = 1;; ++n) {
    const bool more_a = static_cast<bool>(std::getline(x, line_a)), more_b = static_cast<bool>(std::getline(y, line_b));
    if (!more_a && !more_b) return "(the same)";
    if (!more_a || !more_b || line_a != line_b)
      return "line " + std::to_string(n) + ":\n  fast:  " + (more_a ? line_a : "(none)") + "\n  plain: " +
             (more_b ? line_b : "(none)");
  }
}

void ExpectSame(const Outputs& fast, const Outputs& plain, const std::string& name) {
  EXPECT_EQ(fast.status, plain.status) << name;
  EXPECT_TRUE(fast.log == plain.log) << name << ": log, " << FirstDifference(fast.log, plain.log);
  EXPECT_TRUE(fast.summary == plain.summary) << name << ": summary, " << FirstDifference(fast.summary, plain.summary);
  EXPECT_TRUE(fast.out == plain.out) << name << ": standard output, " << FirstDifference(fast.out, plain.out);
  EXPECT_TRUE(fast.err == plain.err) << name << ": standard error, " << FirstDifference(fast.err, plain.err);
  EXPECT_FALSE(plain.log.empty()) << name << ": no log";
}

struct Case {
  const char* name;
  signals::Signal signal;  // rate_hz 0: no recording, the input is in the words
  std::vector<std::string> words;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

signals::Signal Recording(double rate_hz, double hz, double seconds = 4) {
  signals::Signal s;
  s.rate_hz = rate_hz;
  s.hz = hz;
  s.seconds = seconds;
  return s;
}

signals::Signal Noisy(signals::Signal s) {
  s.white_snr_db = 25;
  s.hum_db = -30;
  s.click_at_s = 1.7;
  return s;
}

signals::Signal Keyed(signals::Signal s) {
  s.key_wpm = 25;
  s.key_ramp_ms = 4;
  return s;
}

signals::Signal Slow(signals::Signal s) {
  s.shape = signals::Shape::Pulse;
  s.duty = 0.2;
  return s;
}

const std::string kViews = "500ms=s,1500ms=esc,2s=v,2500ms=+,3s=h,3500ms=x";
const std::string kSteps = "1s=space,2s=space,3s=space";

// The recording first, then its words and the shared ones.
std::vector<std::string> Words(const Case& c, const fs::path& recording) {
  std::vector<std::string> words;
  if (c.signal.rate_hz > 0) words = {"--input", "wav:" + recording.string()};
  words.insert(words.end(), c.words.begin(), c.words.end());
  for (const char* w : {"--display", "none", "--log", "log.csv", "--summary", "summary.csv"}) words.push_back(w);
  return words;
}

void RunBothWays(const std::vector<Case>& cases, size_t at_once) {
  fixture::WorkDir dir(false);
  struct Pending {
    const Case* c;
    Run fast, plain;
  };
  std::vector<Pending> pending;
  auto finish_all = [&] {
    for (Pending& p : pending) ExpectSame(Finish(p.fast), Finish(p.plain), p.c->name);
    pending.clear();
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path folder = fs::path(dir.path()) / std::to_string(i);
    const fs::path recording = folder / "recording.wav";
    fs::create_directories(folder);
    if (c.signal.rate_hz > 0) {
      ASSERT_TRUE(signals::WriteWav(recording.string(), c.signal)) << c.name;
    }
    const std::vector<std::string> words = Words(c, recording);
    pending.push_back({&c, StartRun(folder / "fast", words, false), StartRun(folder / "plain", words, true)});
    if (pending.size() >= at_once) finish_all();
  }
  finish_all();
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One of each: the rates, the cost per port access from its least to its
// most, both front ends, keys and views, FAST counting, a generated tone.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"clean_44k1", Recording(44100, 1000), {"--clock", "virtual", "--run-for", "4s"}},
      {"noisy_48k_50ns", Noisy(Recording(48000, 1234.5)), {"--clock", "virtual:50", "--run-for", "4s", "--keys", kSteps}},
      {"noisy_192k", Noisy(Recording(192000, 15000, 2)), {"--clock", "virtual", "--run-for", "2s"}},
      {"low_8k_50000ns", Recording(8000, 440), {"--clock", "virtual:50000", "--run-for", "4s", "--keys", kSteps}},
      {"keyed_22k05_views", Keyed(Recording(22050, 700)), {"--clock", "virtual", "--run-for", "4s", "--keys", kViews}},
      {"slow_8k", Slow(Recording(8000, 3)), {"--clock", "virtual:300", "--run-for", "4s"}},
      {"comparator_96k_fast", Recording(96000, 2500), {"--clock", "virtual:1000", "--frontend", "comparator", "--run-for", "3s", "FAST"}},
      {"comparator_11k025_views", Noisy(Recording(11025, 600)), {"--clock", "virtual:5000", "--frontend", "comparator", "--run-for", "4s", "--keys", kViews}},
      {"tone_views", {0}, {"--input", "tone:1234", "--clock", "virtual:50", "--run-for", "4s", "--keys", kViews}},
      {"tone_fast", {0}, {"--input", "tone:3000", "--clock", "virtual:20000", "--run-for", "3s", "FAST"}},
      {"sweep", {0}, {"--input", "sweep:400:3000:3", "--clock", "virtual", "--run-for", "3s"}},
  };
  return cases;
}

class FastPath : public ::testing::TestWithParam<Case> {};

TEST_P(FastPath, MatchesThePlainPathByteForByte) { RunBothWays({GetParam()}, 1); }

INSTANTIATE_TEST_SUITE_P(Runs, FastPath, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every rate against every cost per port access (and the file's own), both
// front ends, with and without keys, normal and FAST counting: some four
// hundred runs each way, a few at a time. Not in a sanitizer's build, where
// each run is many times slower, unless ZENTROLO_SWEEP=1 asks for it.
TEST(FastPathSweep, EveryRateCostFrontEndKeysAndFast) {
#ifndef ZENTROLO_WHOLE_SWEEP
  const char* asked = std::getenv("ZENTROLO_SWEEP");
  if (!asked || std::string(asked) != "1") GTEST_SKIP() << "under a sanitizer; ZENTROLO_SWEEP=1 runs it";
#endif
  static std::vector<std::string> names;
  std::vector<Case> cases;
  for (double rate : {8000, 11025, 22050, 44100, 48000, 96000, 192000})
    for (const char* clock : {"virtual:50", "virtual:300", "virtual:1000", "virtual:5000", "virtual:20000",
                              "virtual:50000", "virtual"})
      for (const char* front_end : {"pitch", "comparator"})
        for (bool keys : {false, true})
          for (bool fast : {false, true}) {
            std::vector<std::string> words = {"--clock", clock, "--frontend", front_end, "--run-for", "3s"};
            if (keys) words = Join(words, {"--keys", rate < 20000 ? kViews : kSteps});
            if (fast) words.push_back("FAST");
            names.push_back(std::to_string(static_cast<int>(rate)) + " " + clock + " " + front_end +
                            (keys ? " keys" : "") + (fast ? " FAST" : ""));
            cases.push_back({nullptr, Noisy(Recording(rate, rate < 20000 ? 777 : 1234.5, 3)), words});
          }
  for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();
  RunBothWays(cases, std::max(1u, std::thread::hardware_concurrency() / 2));
}

}  // namespace
