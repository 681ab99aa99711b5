// Live capture: the capture clock against arrival patterns made up here, and
// a tone played through a private PulseAudio server (a null sink and its
// monitor) and counted by the built executable. The server test skips where
// PulseAudio cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "host/inputs/capture_clock.h"
#include "host/inputs/card_clock.h"
#include "host/inputs/recorder.h"
#include "host/readings/readings.h"
#include "records/reading_report.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTickS = 119 / 1193181.8;

// ---- the capture clock ----------------------------------------------------

// Blocks of 512 samples at 48 kHz from a card whose clock is drift_ppm off
// the PC's, each arriving 20 ms after its last sample plus up to 8 ms of
// jitter. The map must stay the card's clock while the drift is small, keep
// the capture within the counter's delay whatever the drift, and never
// change its rate by more than a few ppm from one second to the next.
TEST(CaptureClock, FollowsTheCardsClockAndOnlySlowlyItsDrift) {
  struct Case {
    const char* name;
    double drift_ppm;
    double seconds;
    double correction_ppm;  // of the map's rate at the end
  } cases[] = {
      {"no drift", 0, 600, 0},
      {"drift within the dead band", 30, 600, 0},
      {"card 300 ppm slow", 300, 1800, 300},
      {"card 300 ppm fast", -300, 1800, -300},
  };
  const int rate = 48000, block = 512;
  const double true_ns = 1e9 / rate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureClock clock;
    CaptureClockStart(&clock, rate);
    const double start_ns = 5e9, latency_ns = 20e6;
    uint32_t seed = 12345;
    auto arrival = [&](int64_t samples) {
      seed = seed * 1664525 + 1013904223;
      double jitter_ns = (seed >> 8) / double(1 << 24) * 8e6;
      return static_cast<int64_t>(start_ns + samples * true_ns * (1 + c.drift_ppm * 1e-6) + latency_ns + jitter_ns);
    };
    int64_t samples = 0;
    while (samples < rate / 5) {
      samples += block;
      CaptureClockArrival(&clock, arrival(samples), samples - block, block);
    }
    CaptureClockFix(&clock);
    // The anchor: the least late of the first blocks.
    EXPECT_NEAR(CaptureClockRealNs(clock, 0), start_ns + latency_ns, 2e6);

    double worst_lateness_ns = 0, worst_step_ppm = 0, rate_a_second_ago = clock.ns_per_sample;
    for (int64_t next_second = samples + rate; samples < c.seconds * rate;) {
      samples += block;
      int64_t at = arrival(samples);
      CaptureClockArrival(&clock, at, samples - block, block);
      worst_lateness_ns = std::max(worst_lateness_ns, std::fabs(at - CaptureClockRealNs(clock, samples)));
      if (samples >= next_second) {
        next_second += rate;
        worst_step_ppm = std::max(worst_step_ppm, std::fabs(clock.ns_per_sample / rate_a_second_ago - 1) * 1e6);
        rate_a_second_ago = clock.ns_per_sample;
      }
    }
    EXPECT_LT(worst_lateness_ns, 80e6);
    EXPECT_LT(worst_step_ppm, 10);
    double correction_ppm = (clock.ns_per_sample / clock.nominal_ns_per_sample - 1) * 1e6;
    if (c.correction_ppm == 0)
      EXPECT_EQ(correction_ppm, 0);
    else
      EXPECT_NEAR(correction_ppm, c.correction_ppm, 10);
  }
}

// A stream of 512-frame blocks at 48 kHz as a sound server delivers it: each
// block some milliseconds after its last frame was taken (up to 6 ms of
// jitter), now and then one much later, and what a test makes happen to it
// from second 10 on.
struct StreamEvent {
  enum Kind { None, OurStop, Gap, LateBlocks } kind = None;
  double seconds = 0;      // how long we were stopped, or the gap's length
  double burst_s = 0.02;   // after a stop: how long the kept blocks take to come
};

struct Block {
  int64_t first = 0;
  int64_t arrival_ns = 0;
};

std::vector<Block> StreamBlocks(const StreamEvent& event, double seconds, double card_ppm = 0, uint32_t seed = 7) {
  const int rate = 48000, block = 512;
  const double frame_ns = 1e9 / (rate * (1 + card_ppm * 1e-6));
  std::vector<Block> blocks;
  auto random = [&seed] {
    seed = seed * 1664525 + 1013904223;
    return (seed >> 8) / double(1 << 24);
  };
  const double event_ns = 10e9, start_ns = 3e9;
  for (int64_t first = 0; (first + block) * frame_ns < seconds * 1e9; first += block) {
    double taken_ns = start_ns + (first + block) * frame_ns;
    if (event.kind == StreamEvent::Gap && taken_ns > start_ns + event_ns) taken_ns += event.seconds * 1e9;
    double arrival = taken_ns + 2e6 + random() * 6e6;
    if (random() < 0.01) arrival += 20e6 + random() * 60e6;
    if (event.kind == StreamEvent::LateBlocks && random() < 0.05) arrival += 40e6 + random() * 40e6;
    const double stop_from = start_ns + event_ns, stop_to = stop_from + event.seconds * 1e9;
    if (event.kind == StreamEvent::OurStop && arrival > stop_from && arrival < stop_to + event.burst_s * 1e9)
      arrival = stop_to + (arrival - stop_from) / (stop_to + event.burst_s * 1e9 - stop_from) * event.burst_s * 1e9;
    if (!blocks.empty()) arrival = std::max<double>(arrival, blocks.back().arrival_ns);
    blocks.push_back({first, static_cast<int64_t>(arrival)});
  }
  return blocks;
}

// A block much later than usual is the first after a stall of ours (the
// server kept the samples: they come in a burst, and no frame moves) or
// after a gap in the stream (nothing came: the frames after it move on the
// line by the gap's length, to the jitter of the blocks), unless the driver
// reads a file.
TEST(CaptureClock, TellsAGapInTheStreamFromAStopOfOurs) {
  struct Case {
    const char* name;
    StreamEvent event;
    double gap_s;  // the line's gap, 0 for none
    bool every_sample_kept = false;
  } cases[] = {
      {"nothing happens", {}, 0},
      {"now and then a block 40 to 80 ms late", {StreamEvent::LateBlocks, 0}, 0},
      {"we stop for 0.1 s", {StreamEvent::OurStop, 0.1}, 0},
      {"we stop for 1.5 s", {StreamEvent::OurStop, 1.5}, 0},
      {"we stop for 1 s and catch up slowly", {StreamEvent::OurStop, 1.0, 0.4}, 0},
      {"the stream has a gap of 0.1 s", {StreamEvent::Gap, 0.1}, 0.1},
      {"the stream has a gap of 1 s", {StreamEvent::Gap, 1.0}, 1.0},
      {"the stream has a gap of 3 s", {StreamEvent::Gap, 3.0}, 3.0},
      // SDL's disk driver sleeps a block's time after each: a delay of its
      // thread puts every block after it later, and no sample is lost.
      {"a file driver falls 1 s behind", {StreamEvent::Gap, 1.0}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureClock clock;
    CaptureClockStart(&clock, 48000);
    clock.every_sample_kept = c.every_sample_kept;
    int gaps = 0;
    int64_t gap_frames = 0, gap_from = -1;
    for (const Block& b : StreamBlocks(c.event, 30)) {
      if (!clock.fixed && b.first >= 48000 / 5) CaptureClockFix(&clock);
      const int64_t doubtful = clock.doubtful ? clock.doubtful_frame : -1;
      int64_t gap = 0;
      if (CaptureClockArrival(&clock, b.arrival_ns, b.first, 512, &gap) == StreamVerdict::Gap) {
        ++gaps;
        gap_frames += gap;
        gap_from = doubtful;
      }
    }
    EXPECT_EQ(gaps, c.gap_s > 0 ? 1 : 0);
    EXPECT_NEAR(gap_frames / 48000.0, c.gap_s, 0.008);
    EXPECT_EQ(clock.offset_frames, gap_frames);
    EXPECT_FALSE(clock.doubtful) << "settled by the end";
    if (c.gap_s > 0) {
      // The first block taken after the gap, to a block.
      EXPECT_NEAR(gap_from, 10.0 * 48000, 512) << "where the gap lies";
    }
  }
}

// The server gone and back: the next stream's frames follow a gap at least
// as long as the counter read on meanwhile, and as long as the server was
// away.
TEST(CaptureClock, AStreamAfterTheServerCameBackFollowsAGap) {
  struct Case {
    const char* name;
    double away_s;
    int64_t counter_read_to;  // line frame
    double least_gap_s;
  } cases[] = {
      {"away 2 s", 2.0, 0, 2.0},
      {"the counter read on further", 2.0, 10 * 48000 + 4 * 48000, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureClock clock;
    CaptureClockStart(&clock, 48000);
    const std::vector<Block> blocks = StreamBlocks({StreamEvent::Gap, c.away_s}, 20);
    size_t i = 0;
    for (; blocks[i].first < 10 * 48000; ++i) {
      if (!clock.fixed && blocks[i].first >= 48000 / 5) CaptureClockFix(&clock);
      CaptureClockArrival(&clock, blocks[i].arrival_ns, blocks[i].first, 512);
    }
    const int64_t lost_at = blocks[i].first;
    CaptureClockLost(&clock, lost_at, c.counter_read_to);
    int gaps = 0;
    for (; i < blocks.size(); ++i) {
      const StreamVerdict verdict = CaptureClockArrival(&clock, blocks[i].arrival_ns, blocks[i].first, 512);
      EXPECT_TRUE(verdict != StreamVerdict::Flowing || gaps == 1) << "no frame placed before the gap is known";
      gaps += verdict == StreamVerdict::Gap;
    }
    EXPECT_EQ(gaps, 1);
    EXPECT_GE(clock.offset_frames / 48000.0, c.least_gap_s - 0.008);
    EXPECT_GE(lost_at + clock.offset_frames, c.counter_read_to);
  }
}

// The card's clock against the system clock, from frames and arrival times
// only: blocks late by up to 6 ms, one in a hundred by up to 80 ms more.
// After five minutes the card's error is known to 0.1 ppm. The stated
// uncertainty (95 %) is honest: over a hundred streams it covers the truth
// in some 95 of them, after a minute and a bit (its first figure) as after
// five, and is not wider than it needs to be. A gap starts the measure afresh.
CardClockFigures MeasuredCard(double card_ppm, double seconds, uint32_t seed) {
  CaptureClock clock;
  CaptureClockStart(&clock, 48000);
  for (const Block& b : StreamBlocks({}, seconds, card_ppm, seed)) {
    if (!clock.fixed && b.first >= 48000 / 5) CaptureClockFix(&clock);
    CaptureClockArrival(&clock, b.arrival_ns, b.first, 512);
  }
  return clock.card.figures;
}

TEST(CardClock, MeasuresTheCardsErrorThroughTheJitter) {
  struct Case {
    const char* name;
    double card_ppm;
    uint32_t seed;
  } cases[] = {{"a card 37 ppm fast", 37, 1}, {"a card 39.7 ppm slow", -39.7, 2}, {"a card on time", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardClockFigures five = MeasuredCard(c.card_ppm, 300, c.seed);
    ASSERT_TRUE(five.known);
    EXPECT_NEAR(five.ppm, c.card_ppm, 0.1);
    EXPECT_LT(five.u_ppm, 0.2);
    EXPECT_GT(five.seconds, 270);
  }
  for (const double seconds : {75.0, 300.0}) {
    SCOPED_TRACE(std::to_string(seconds) + " s");
    int covered = 0;
    double sum_z2 = 0;
    const int streams = 100;
    for (int seed = 1; seed <= streams; ++seed) {
      const CardClockFigures f = MeasuredCard(37, seconds, 1000 + seed);
      ASSERT_TRUE(f.known);
      covered += std::fabs(f.ppm - 37) <= f.u_ppm;
      const double z = (f.ppm - 37) / (f.u_ppm / 2);
      sum_z2 += z * z;
    }
    EXPECT_GE(covered, 88);
    EXPECT_GT(std::sqrt(sum_z2 / streams), 0.6) << "an uncertainty far wider than the scatter";
  }
  CaptureClock clock;
  CaptureClockStart(&clock, 48000);
  for (const Block& b : StreamBlocks({StreamEvent::Gap, 1.0}, 65, 37)) {
    if (!clock.fixed && b.first >= 48000 / 5) CaptureClockFix(&clock);
    CaptureClockArrival(&clock, b.arrival_ns, b.first, 512);
  }
  EXPECT_FALSE(clock.card.figures.known) << "measured afresh from the gap on";
}

// ---- a private PulseAudio -------------------------------------------------

// A program with extra environment, its output appended to a file; it dies
// with the test process, so no daemon outlives a crashed test.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
  fixture::ChildSpec spec;
  spec.argv = argv;
  spec.env = env;
  spec.out = spec.err = log;
  spec.append = true;
  spec.ends_with_test = true;
  return fixture::StartChild(spec);
}

using fixture::ChildEnded;
using fixture::CommandOutput;
using fixture::StopChild;

// A tone of `seconds`, 32-bit float at 48 kHz: mono, or in stereo with a
// second tone on the right.
void WriteTone(const std::string& path, double hz, double seconds, double right_hz = 0) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = right_hz > 0 ? 2 : 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const size_t frames = static_cast<size_t>(seconds * info.samplerate);
  std::vector<float> samples;
  for (size_t n = 0; n < frames; ++n) {
    samples.push_back(static_cast<float>(0.5 * std::sin(2 * kPi * hz * n / info.samplerate)));
    if (right_hz > 0) samples.push_back(static_cast<float>(0.2 * std::sin(2 * kPi * right_hz * n / info.samplerate)));
  }
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), static_cast<sf_count_t>(frames));
  sf_close(file);
}

// The log's rows as column name to text.
std::vector<std::map<std::string, std::string>> ReadLogByName(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return fixture::CsvRows(text.str());
}

class SoundServerTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;
  pid_t server = 0;
  pid_t player = 0;
  std::vector<pid_t> players;
  std::string socket;

  // Its own runtime folder, home and socket; no system configuration; a
  // null sink whose monitor is remapped to a capture source SDL lists, a
  // second at 48 kHz and a third at 44.1 kHz to move a stream to.
  void SetUp() override {
    if (!StartServer()) GTEST_SKIP() << "PulseAudio did not start here:\n" << dir.Read("server.log");
  }
  bool StartServer() {
    const std::string runtime = dir.path() + "/run", home = dir.path() + "/home";
    mkdir(runtime.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    socket = runtime + "/native";
    std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                     "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
    for (const auto& [sink, rate] : {std::pair<std::string, int>{"zsink", 48000}, {"zsink2", 48000}, {"zsink44", 44100}}) {
      const std::string source = "zcapture" + sink.substr(5);
      argv.insert(argv.end(), {"-L", "module-null-sink sink_name=" + sink + " rate=" + std::to_string(rate) + " channels=2",
                               "-L", "module-remap-source master=" + sink + ".monitor source_name=" + source +
                                         " source_properties=device.description=Z" + source.substr(1)});
    }
    server = Spawn(argv, {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home}, dir.path() + "/server.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Pactl("list short sources").find("zcapture44") == std::string::npos) {
      if (server <= 0 || ChildEnded(server) || std::chrono::steady_clock::now() > deadline) {
        server = ChildEnded(server) ? 0 : server;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pactl("set-default-source zcapture");
    return true;
  }
  void TearDown() override {
    for (pid_t& p : players) StopChild(&p);
    StopChild(&player);
    StopChild(&server);
    unsetenv("PULSE_SERVER");
    unsetenv("SDL_AUDIODRIVER");
  }
  std::string ServerEnv() const { return "PULSE_SERVER=unix:" + socket; }
  std::string Pactl(const std::string& words) const {
    return CommandOutput(ServerEnv() + " pactl " + words + " 2>/dev/null");
  }

  // paplay plays the file into the sink, and the program is told to
  // capture through this server; false when paplay does not play.
  bool Play(const std::string& path, const std::string& sink = "zsink") {
    const size_t before = Pactl("list short sink-inputs").size();
    const pid_t pid = Spawn({"paplay", "-d", sink, path}, {ServerEnv()}, dir.path() + "/player.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (Pactl("list short sink-inputs").size() <= before) {
      if (ChildEnded(pid) || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (player)
      players.push_back(pid);
    else
      player = pid;
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    return true;
  }
  // The server killed, as a crash or a log-out does; the players go with it.
  void KillServer() {
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    server = 0;
    for (pid_t& p : players) StopChild(&p);
    StopChild(&player);
  }
};

// What is wrong with a run's log, or "" when every full gate keeps the gate
// rule (floor(L) + 1 edges in L periods, plus one carried over, in the
// shipped first gate) and its reciprocal reading is the tone's to 20 ppm.
std::string Faults(const std::string& log_path, double hz) {
  const int gate_ticks = fixture::kShippedFirstGate;
  std::vector<std::map<std::string, std::string>> full;
  for (const auto& row : ReadLogByName(log_path))
    if (row.count("gate") && row.at("view") == "main" && row.at("gate") == "full") full.push_back(row);
  if (full.size() < 3) return "fewer than three full gates";
  std::ostringstream faults;
  for (size_t i = 0; i < full.size(); ++i) {
    double count = std::stod(full[i].at("count"));
    std::string hires = full[i].at("hires_hz");
    bool counted = count >= std::floor(hz * gate_ticks * kTickS) && count <= std::floor(hz * (gate_ticks + 1) * kTickS) + 2;
    bool timed = !hires.empty() && std::fabs(std::stod(hires) - hz) <= hz * 20e-6;
    if (!counted || !timed)
      faults << "gate " << i + 1 << " at " << full[i].at("seconds") << " s: count " << count << ", reciprocal '" << hires
             << "' Hz; ";
  }
  return faults.str();
}

// A full gate that reads the tone: the gate rule and the reciprocal reading
// to 20 ppm.
bool ReadsTheTone(const std::map<std::string, std::string>& row, double hz) {
  const int gate_ticks = fixture::kShippedFirstGate;
  const double count = std::stod(row.at("count"));
  const std::string& hires = row.at("hires_hz");
  return count >= std::floor(hz * gate_ticks * kTickS) && count <= std::floor(hz * (gate_ticks + 1) * kTickS) + 2 &&
         !hires.empty() && std::fabs(std::stod(hires) - hz) <= hz * 20e-6;
}

// The full gates of the counter screen.
std::vector<std::map<std::string, std::string>> FullGates(const std::string& log_path) {
  std::vector<std::map<std::string, std::string>> full;
  for (const auto& row : ReadLogByName(log_path))
    if (row.count("gate") && row.at("view") == "main" && row.at("gate") == "full") full.push_back(row);
  return full;
}

// What is wrong with a live run's log: a full gate marked ok that does not
// read the tone. The words that gates carry, each once, in *words.
std::string UnmarkedFaults(const std::string& log_path, double hz, std::string* words = nullptr) {
  std::ostringstream faults;
  std::string seen;
  for (const auto& row : FullGates(log_path)) {
    const std::string& word = row.at("quality");
    if (word != "ok" && seen.find(" " + word + " ") == std::string::npos) seen += " " + word + " ";
    if (word == "ok" && !ReadsTheTone(row, hz))
      faults << "at " << row.at("seconds") << " s: count " << row.at("count") << ", reciprocal '" << row.at("hires_hz")
             << "' Hz under ok; ";
  }
  if (words) *words = seen;
  return faults.str();
}

// The rows of a live log and of its recording's replay, column by column
// where the replay has the column (the wall-clock time aside).
std::string RowsDiffer(const std::string& live_path, const std::string& replay_path) {
  const auto live = ReadLogByName(live_path), replay = ReadLogByName(replay_path);
  std::ostringstream differ;
  if (live.size() != replay.size()) differ << live.size() << " live rows, " << replay.size() << " replayed; ";
  for (size_t i = 0; i < std::min(live.size(), replay.size()); ++i)
    for (const auto& [column, value] : replay[i])
      if (column != "utc" && live[i].at(column) != value)
        differ << "row " << i + 1 << " " << column << ": live '" << live[i].at(column) << "', replayed '" << value
               << "'; ";
  return differ.str();
}

// The longest run of samples that are exactly 0 in a recording: a stream
// of a tone has none longer than a sample or two, silence the server never
// sent has thousands.
int64_t LongestSilence(const std::string& path, int64_t* frames) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1;
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  *frames = info.frames;
  int64_t longest = 0, run = 0;
  for (float x : samples) {
    run = x == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A row's wall-clock time, in ms since the epoch; -1 where it has none.
int64_t UtcMs(const std::map<std::string, std::string>& row) {
  tm t{};
  int milli = 0;
  if (std::sscanf(row.at("utc").c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &milli) != 7)
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&t)) * 1000 + milli;
}

// A run of the program in the background, with a script of what happens to
// it or its server once its first row is in the log ($Z the program, $pid
// its process; the server's pactl as $PACTL).
int RunAside(const std::string& args, const std::string& log, const std::string& then, const std::string& env) {
  return fixture::RunScript("PACTL=\"env " + env + " pactl\"\n\"$Z\" " + args + " --log '" + log +
                            "' </dev/null >out.txt 2>err.txt & pid=$!\n"
                            "for i in $(seq 3000); do n=$(wc -l 2>/dev/null <'" + log + "'); [ \"${n:-0}\" -ge 2 ] && "
                            "break; sleep 0.01; done\n" + then + "\nwait $pid");
}

// Through the server's own clock, the sink and its monitor, the counter
// starts once samples flow: the first full gate reads the tone, every
// gate keeps the gate rule, and the reciprocal readings are those of the
// samples, whenever the blocks happened to arrive.
//
// The counter polls on the real clock: a poll held up longer than a period
// (another process took the core) loses an edge, as it would on the real
// interface. A low tone and a raised priority keep that rare on a busy
// machine, and a run so spoiled is tried again, twice at most.
TEST_F(SoundServerTest, ToneThroughTheServerReadsFromTheFirstGate) {
  const double hz = 41.3;
  WriteTone(dir.path() + "/tone.wav", hz, 20);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  // The counter runs ahead of the busy machine's other work where we may say
  // so (as root); elsewhere at the usual priority.
  const int old_nice = getpriority(PRIO_PROCESS, 0);
  setpriority(PRIO_PROCESS, 0, -15);
  std::string faults;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::string log = dir.path() + "/log" + std::to_string(attempt) + ".csv";
    std::string err;
    int status = fixture::RunExecutable(
        "--input audio:Zcapture --clock real --display none --run-for 3.2s --log " + log, nullptr, &err);
    std::string these = status == 0 ? Faults(log, hz) : "exit status " + std::to_string(status) + ": " + err;
    if (these.empty()) {
      faults.clear();
      break;
    }
    faults += "run " + std::to_string(attempt) + ": " + these + "\n";
  }
  setpriority(PRIO_PROCESS, 0, old_nice);
  EXPECT_EQ(faults, "");
}

// On the paced clock (the default) the counter keeps to the card's sample
// clock and reads up what it missed: stopped for 200 ms in the middle of a
// gate, it loses no cycle and no reading, however busy the machine, with
// no second try.
TEST_F(SoundServerTest, PacedCaptureStoppedMidGateLosesNothing) {
  const double hz = 1234.5;
  WriteTone(dir.path() + "/tone.wav", hz, 20);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  const std::string log = dir.path() + "/log.csv";
  const int status = fixture::RunScript(
      "\"$Z\" --input audio:Zcapture --display none --run-for 3.5s --log - </dev/null >'" + log +
      "' 2>err.txt & pid=$!\n"
      "for i in $(seq 2000); do [ \"$(wc -l <'" + log + "')\" -ge 2 ] && break; sleep 0.01; done\n"
      "sleep 0.5; kill -STOP $pid; sleep 0.2; kill -CONT $pid; wait $pid");
  unsetenv("PULSE_SERVER");
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_EQ(status, 0) << dir.Read("err.txt");
  EXPECT_EQ(Faults(log, hz), "") << dir.Read("log.csv");
  // Every gate of the run is there: four full ones in 3.5 s (the ESC
  // pressed in the fourth is read as the fifth begins).
  int full = 0;
  for (const auto& row : ReadLogByName(log)) full += row.count("gate") && row.at("gate") == "full";
  EXPECT_EQ(full, 4);
}

// A stereo stream as a receiver whose clock is 50 ppm off gives it: the
// unknown on the left, the reference on the right. The reciprocal readings
// are 50 ppm off; the corrected ones are the truth and steady, to 1 ppm. A
// channel the source does not have stops the start.
TEST_F(SoundServerTest, ReferenceOnTheRightCorrectsTheLeft) {
  const double scale = 1 + 50e-6;
  WriteTone(dir.path() + "/pair.wav", 1000 * scale, 20, 1500 * scale);
  const std::string server_env = "PULSE_SERVER=unix:" + socket;
  player = Spawn({"paplay", "-d", "zsink", dir.path() + "/pair.wav"}, {server_env}, dir.path() + "/player.log");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (CommandOutput(server_env + " pactl list short sink-inputs 2>/dev/null").empty()) {
    if (ChildEnded(player) || std::chrono::steady_clock::now() > deadline) {
      player = 0;
      GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  const std::string log = dir.path() + "/log.csv";
  std::string err, missing;
  const int status = fixture::RunExecutable("--input audio:Zcapture --channel left --reference 1500@2 --display none "
                                            "--run-for 4.2s --log " + log, nullptr, &err);
  const int missing_status =
      fixture::RunExecutable("--input audio:Zcapture --channel 3 --display none --run-for 1s", nullptr, &missing);
  unsetenv("PULSE_SERVER");
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(missing_status, 2);
  EXPECT_NE(missing.find("has 2 channels; --channel 3"), std::string::npos) << missing;
  std::vector<double> corrected;
  for (const auto& row : ReadLogByName(log)) {
    if (row.at("view") != "main" || row.at("gate") != "full") continue;
    SCOPED_TRACE(row.at("seconds"));
    ASSERT_FALSE(row.at("hires_hz").empty());
    ASSERT_FALSE(row.at("corrected_hz").empty()) << row.at("quality");
    EXPECT_NEAR((std::stod(row.at("hires_hz")) / 1000 - 1) * 1e6, 50, 1);
    corrected.push_back(std::stod(row.at("corrected_hz")));
    EXPECT_NEAR(corrected.back(), 1000, 1000 * 1e-6);
    EXPECT_EQ(row.at("quality"), "ok");
  }
  ASSERT_GE(corrected.size(), 3u);
  const auto [low, high] = std::minmax_element(corrected.begin(), corrected.end());
  EXPECT_LT((*high - *low) / 1000 * 1e6, 1);
}

// What the sound card delivered, recorded, plays back under the virtual
// clock with the very readings of the live run: every row's count,
// reciprocal reading and word. The live rows carry the wall-clock time of
// their gates, a second apart; the replay's, from a file, none.
TEST_F(SoundServerTest, ARecordingReplaysAsTheLiveRunRead) {
  WriteTone(dir.path() + "/tone.wav", 41.3, 20);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  const std::string rec = dir.path() + "/rec.wav", live = dir.path() + "/live.csv", replay = dir.path() + "/replay.csv";
  std::string err;
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(fixture::RunExecutable("--input audio:Zcapture --display none --run-for 3.2s --log " + live +
                                       " --record " + rec,
                                   nullptr, &err),
            0)
      << err;
  const auto after = std::chrono::system_clock::now();
  SF_INFO info{};
  SNDFILE* file = sf_open(rec.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_close(file);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_GE(info.frames, 3 * 48000) << "the run's whole length at least";
  ASSERT_EQ(fixture::RunExecutable("--input wav:" + rec + " --clock virtual --display none --run-for 3.2s --log " +
                                       replay,
                                   nullptr, &err),
            0)
      << err;
  const auto live_rows = ReadLogByName(live), replay_rows = ReadLogByName(replay);
  ASSERT_GE(live_rows.size(), 4u);
  ASSERT_EQ(replay_rows.size(), live_rows.size());
  const auto ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  int64_t last_ms = 0;
  for (size_t i = 0; i < live_rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    // The same samples give the same row, however they arrived: every
    // column but the wall-clock time and the card's clock, which a file
    // has not.
    for (const auto& [column, value] : live_rows[i]) {
      if (column != "utc" && column.rfind("card_", 0) != 0) {
        EXPECT_EQ(replay_rows[i].at(column), value) << column;
      }
    }
    EXPECT_EQ(replay_rows[i].at("utc"), "");
    const int64_t at_ms = UtcMs(live_rows[i]);
    ASSERT_GE(at_ms, 0) << live_rows[i].at("utc");
    EXPECT_GT(at_ms, ms(before));
    EXPECT_LT(at_ms, ms(after));
    if (i > 0 && live_rows[i].at("gate") == "full") {
      EXPECT_NEAR(at_ms - last_ms, 1000.6, 50) << "a gate later";
    }
    last_ms = at_ms;
  }
}

// A recording that cannot grow (a file size limit here, a full disk
// elsewhere) is said with its reason and ends the run with status 3; what
// was recorded stays under its name.
TEST_F(SoundServerTest, ARecordingThatCannotGrowEndsTheRun) {
  WriteTone(dir.path() + "/tone.wav", 41.3, 60);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  EXPECT_EQ(fixture::RunScript("(ulimit -f 200; exec \"$Z\" --input audio:Zcapture --display none --run-for 30s "
                               "--record rec.wav) 2>&1 >/dev/null | cat >err.txt; exit ${PIPESTATUS[0]}"),
            3);
  const std::string err = dir.Read("err.txt");
  EXPECT_NE(err.find("cannot write the recording rec.wav: File too large; the run ends"), std::string::npos) << err;
  SF_INFO info{};
  SNDFILE* file = sf_open((dir.path() + "/rec.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_close(file);
  EXPECT_GT(info.frames, 48000) << "a second and more of it";
}

// Stops of the program (SIGSTOP, Ctrl+Z) within the lag bound: the server
// keeps the samples, and after the stop the counter reads them as they
// came. Every full gate reads the tone or says why not, and the log is the
// replay of the recording of the same run, row for row.
class StopDuringCapture : public SoundServerTest, public ::testing::WithParamInterface<double> {};

TEST_P(StopDuringCapture, LosesNoReading) {
  const double hz = 1234.5, stop_s = GetParam();
  WriteTone(dir.path() + "/tone.wav", hz, 30);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  const std::string live = dir.path() + "/live.csv", replay = dir.path() + "/replay.csv";
  char stop[128];
  std::snprintf(stop, sizeof stop, "sleep 0.6; kill -STOP $pid; sleep %.2f; kill -CONT $pid", stop_s);
  const int status = RunAside("--input audio:Zcapture --display none --run-for 6s --record rec.wav", live, stop,
                              ServerEnv());
  ASSERT_EQ(status, 0) << dir.Read("err.txt");
  EXPECT_EQ(UnmarkedFaults(live, hz), "") << dir.Read("live.csv");
  int right = 0;
  for (const auto& row : FullGates(live)) right += ReadsTheTone(row, hz);
  EXPECT_EQ(right, 6) << "no gate lost:\n" << dir.Read("live.csv");
  int64_t frames = 0;
  EXPECT_LT(LongestSilence(dir.path() + "/rec.wav", &frames), 3);
  EXPECT_GE(frames, 6 * 48000) << "every sample of the run";
  std::string err;
  ASSERT_EQ(fixture::RunExecutable("--input wav:rec.wav --clock virtual --display none --run-for 6s --log " + replay,
                                   nullptr, &err),
            0)
      << err;
  EXPECT_EQ(RowsDiffer(live, replay), "");
}

INSTANTIATE_TEST_SUITE_P(Stops, StopDuringCapture, ::testing::Values(0.1, 0.5, 1.5),
                         [](const auto& info) { return "Seconds" + std::to_string(int(info.param * 10)) + "Tenths"; });

// The sink suspended: the server delivers nothing for a time. The gates it
// touches say gap, the ones after read the tone again, the run says so on
// stderr and ends with status 5.
class GapInTheStream : public SoundServerTest, public ::testing::WithParamInterface<double> {};

TEST_P(GapInTheStream, IsMarkedAndTheGatesAfterReadRight) {
  const double hz = 1234.5, gap_s = GetParam();
  WriteTone(dir.path() + "/tone.wav", hz, 30);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  const std::string live = dir.path() + "/live.csv";
  char suspend[160];
  std::snprintf(suspend, sizeof suspend, "sleep 0.6; $PACTL suspend-sink zsink 1; sleep %.2f; $PACTL suspend-sink zsink 0",
                gap_s);
  const int status = RunAside("--input audio:Zcapture --display none --run-for 7s", live, suspend, ServerEnv());
  EXPECT_EQ(status, 5) << dir.Read("err.txt");
  std::string words;
  EXPECT_EQ(UnmarkedFaults(live, hz, &words), "") << dir.Read("live.csv");
  EXPECT_NE(words.find(" gap "), std::string::npos) << dir.Read("live.csv");
  const auto full = FullGates(live);
  ASSERT_GE(full.size(), 7u);
  for (size_t i = full.size() - 2; i < full.size(); ++i)
    EXPECT_TRUE(full[i].at("quality") == "ok" && ReadsTheTone(full[i], hz)) << "the gates after:\n" << dir.Read("live.csv");
  const std::string err = dir.Read("err.txt");
  EXPECT_NE(err.find("the sound card's stream had a gap of"), std::string::npos) << err;
  EXPECT_NE(err.find("Input lost: 1 gap"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Suspends, GapInTheStream, ::testing::Values(0.1, 1.0),
                         [](const auto& info) { return "Seconds" + std::to_string(int(info.param * 10)) + "Tenths"; });

// A desktop's sound settings move the stream to another source, at the
// same rate or at another (the server resamples), each sink with a tone of
// its own: each full gate marked ok reads one of them, and once the move is
// done the gates read the new source's. The run goes on until three gates
// have read it (or its minute is up), however long the server takes.
struct MoveCase {
  const char* name;
  const char* source;
  double hz;
};
class MovedStream : public SoundServerTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MovedStream, ReadsRightOrMarked) {
  const std::pair<const char*, double> sinks[] = {{"zsink", 1234.5}, {"zsink2", 1000}, {"zsink44", 1500}};
  for (const auto& [sink, hz] : sinks) {
    const std::string tone = dir.path() + "/" + sink + ".wav";
    WriteTone(tone, hz, 60);
    if (!Play(tone, sink)) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  }
  const MoveCase& c = GetParam();
  char hz[32];
  std::snprintf(hz, sizeof hz, "%.4f", c.hz);
  std::string pattern = "," + std::string(hz);
  pattern.insert(pattern.find('.'), "\\");
  const std::string live = dir.path() + "/live.csv";
  const std::string move =
      "ours() { $PACTL list short source-outputs | grep protocol-native | cut -f1 | tail -1; }\n"
      "sleep 1; $PACTL move-source-output $(ours) " + std::string(c.source) + "\n"
      "for i in $(seq 600); do [ \"$(grep -c '" + pattern + "' '" + live + "')\" -ge 3 ] && break; sleep 0.1; done\n"
      "kill -TERM $pid";
  const int status = RunAside("--input audio --display none --run-for 60s", live, move, ServerEnv());
  EXPECT_EQ(status, 128 + SIGTERM) << "ended by the script, not by --run-for: " << dir.Read("err.txt");
  const auto full = FullGates(live);
  ASSERT_GE(full.size(), 4u);
  for (const auto& row : full) {
    if (row.at("quality") != "ok") continue;
    bool one_of_them = false;
    for (const auto& [sink, tone_hz] : sinks) one_of_them = one_of_them || ReadsTheTone(row, tone_hz);
    EXPECT_TRUE(one_of_them) << "at " << row.at("seconds") << " s:\n" << dir.Read("live.csv");
  }
  EXPECT_TRUE(full.back().at("quality") == "ok" && ReadsTheTone(full.back(), c.hz)) << dir.Read("live.csv");
}

INSTANTIATE_TEST_SUITE_P(Moves, MovedStream,
                         ::testing::Values(MoveCase{"To48kHz", "zcapture2", 1000}, MoveCase{"To44kHz", "zcapture44", 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server killed for good: the gates from then on say input-lost, the
// run says so and still ends at its time (status 5), and the recording
// holds none of the silence SDL goes on delivering for a lost device.
TEST_F(SoundServerTest, AServerThatIsGoneIsSaidAndTheRunEnds) {
  const double hz = 1234.5;
  WriteTone(dir.path() + "/tone.wav", hz, 30);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  const std::string live = dir.path() + "/live.csv";
  const std::string kill_server = "sleep 1.2; kill -KILL " + std::to_string(server);
  const int status = RunAside("--input audio:Zcapture --display none --run-for 6s --record rec.wav", live,
                              kill_server, ServerEnv());
  waitpid(server, nullptr, 0);
  server = 0;
  EXPECT_EQ(status, 5) << dir.Read("err.txt");
  const std::string err = dir.Read("err.txt");
  EXPECT_NE(err.find("the sound server is gone"), std::string::npos) << err;
  EXPECT_NE(err.find("the sound server gone 1 time"), std::string::npos) << err;
  EXPECT_EQ(UnmarkedFaults(live, hz), "") << dir.Read("live.csv");
  const auto full = FullGates(live);
  ASSERT_GE(full.size(), 6u) << "machine time went on while the server was gone";
  EXPECT_EQ(full.back().at("quality"), "input-lost");
  int64_t frames = 0;
  EXPECT_LT(LongestSilence(dir.path() + "/rec.wav", &frames), 3);
  EXPECT_LT(frames, 5 * 48000) << "nothing after the server went";
}

// The server killed and started again: the capture finds it within a
// second or two, and the readings resume. Machine time kept to real time
// through it (each row's wall-clock time is its machine time from the
// first on), so --run-for ends on time; the recording holds what the
// card delivered, none of the time the server was away, and lists it.
TEST_F(SoundServerTest, ReadingsResumeWhenTheServerIsBack) {
  const double hz = 1234.5;
  WriteTone(dir.path() + "/tone.wav", hz, 30);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  const std::string live = dir.path() + "/live.csv", rec = dir.path() + "/rec.wav";
  pid_t program = fixture::StartChild([&] {
    fixture::ChildSpec spec = fixture::ProgramSpec({"--input", "audio:Zcapture", "--display", "none", "--run-for", "14s",
                                                    "--log", live, "--record", rec});
    spec.err = dir.path() + "/err.txt";
    return spec;
  }());
  for (int i = 0; i < 3000 && ReadLogByName(live).size() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  KillServer();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(StartServer()) << dir.Read("server.log");
  ASSERT_TRUE(Play(dir.path() + "/tone.wav"));
  const int status = fixture::WaitChild(program, std::chrono::seconds(60));
  EXPECT_EQ(status, 5) << dir.Read("err.txt");
  const std::string err = dir.Read("err.txt");
  EXPECT_NE(err.find("the sound server is back"), std::string::npos) << err;
  std::string words;
  EXPECT_EQ(UnmarkedFaults(live, hz, &words), "") << dir.Read("live.csv");
  EXPECT_NE(words.find(" input-lost "), std::string::npos) << dir.Read("live.csv");
  const auto full = FullGates(live);
  ASSERT_GE(full.size(), 14u);
  for (size_t i = full.size() - 2; i < full.size(); ++i)
    EXPECT_TRUE(full[i].at("quality") == "ok" && ReadsTheTone(full[i], hz)) << "after:\n" << dir.Read("live.csv");
  const double machine_s = std::stod(full.back().at("seconds")) - std::stod(full.front().at("seconds"));
  EXPECT_NEAR((UtcMs(full.back()) - UtcMs(full.front())) * 1e-3, machine_s, 0.25) << dir.Read("live.csv");
  int64_t frames = 0;
  EXPECT_LT(LongestSilence(rec, &frames), 3);
  EXPECT_LT(frames, 13 * 48000) << "nothing for the time the server was away";
  EXPECT_NE(dir.Read("rec.wav.gaps").find(",lost,"), std::string::npos) << dir.Read("rec.wav.gaps");
}

// What another client of the same source sees of its clock: parec's frames
// and their arrival on the monotonic clock, through the card clock's own
// fit.
class ParecWatch {
 public:
  ParecWatch(const std::string& server_env, const std::string& source) {
    CardClockStart(&clock_, 48000);
    pipe_ = popen((server_env + " exec parec -d " + source +
                   " --raw --format=s16le --channels=1 --rate=48000 --latency-msec=10 2>/dev/null").c_str(), "r");
    if (pipe_) reader_ = std::thread([this] { Read(); });
  }
  ~ParecWatch() { Stop(); }
  CardClockFigures Stop() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    if (pipe_) pclose(pipe_);
    pipe_ = nullptr;
    return clock_.figures;
  }

 private:
  void Read() {
    char buffer[960];
    int64_t frames = 0;
    while (!stop_.load()) {
      const size_t got = fread(buffer, 1, sizeof buffer, pipe_);
      if (got == 0) break;
      frames += static_cast<int64_t>(got / 2);
      CardClockArrival(&clock_, frames, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch()).count());
    }
  }
  FILE* pipe_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  CardClock clock_;
};

// The card's error and its uncertainty in the last row of a log.
bool LastCardFigures(const std::string& log, double* ppm, double* u_ppm) {
  const auto rows = ReadLogByName(log);
  if (rows.empty() || !rows.back().count("card_ppm") || rows.back().at("card_ppm").empty()) return false;
  *ppm = std::stod(rows.back().at("card_ppm"));
  *u_ppm = std::stod(rows.back().at("card_u_ppm"));
  return true;
}

// End to end through the server, two captures at once. A null sink that a
// program plays into times its blocks fast (some 40 ppm under paplay, more
// for a player of shorter latency): the card's error the program measures
// there is the one another client of the same source sees, within their
// uncertainties, and the summary tells it. A null sink that nothing plays
// into keeps to the system clock: measured there, the error is 0 within
// its uncertainty (taken once and a half, as a 95 % interval misses one
// time in twenty). (How small the uncertainty gets in 75 s depends on how
// busy the machine is: tenths of a ppm when idle, some ppm under a full
// test run; the bench has the figures.)
TEST_F(SoundServerTest, TheCardsClockIsWhatAnotherClientSees) {
  WriteTone(dir.path() + "/tone.wav", 1000, 90);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  ParecWatch parec(ServerEnv(), "zcapture");
  const std::string log = dir.path() + "/log.csv", quiet_log = dir.path() + "/quiet.csv";
  pid_t quiet = fixture::StartChild([&] {
    fixture::ChildSpec spec =
        fixture::ProgramSpec({"--input", "audio:Zcapture2", "--display", "none", "--run-for", "75s", "--log", quiet_log});
    spec.err = dir.path() + "/quiet.txt";
    return spec;
  }());
  std::string err;
  ASSERT_EQ(fixture::RunExecutable("--input audio:Zcapture --display none --run-for 75s --log " + log, nullptr, &err), 0)
      << err;
  const CardClockFigures theirs = parec.Stop();
  EXPECT_EQ(fixture::WaitChild(quiet, std::chrono::seconds(60)), 0) << dir.Read("quiet.txt");
  double ppm = 0, u_ppm = 0;
  ASSERT_TRUE(LastCardFigures(log, &ppm, &u_ppm)) << "measured by the end:\n" << dir.Read("log.csv");
  ASSERT_TRUE(theirs.known) << "parec read too little";
  EXPECT_LE(std::fabs(ppm - theirs.ppm), u_ppm + theirs.u_ppm)
      << ppm << " ± " << u_ppm << " against parec's " << theirs.ppm << " ± " << theirs.u_ppm;
  EXPECT_NE(err.find("The sound card's clock: "), std::string::npos) << err;
  double quiet_ppm = 0, quiet_u_ppm = 0;
  ASSERT_TRUE(LastCardFigures(quiet_log, &quiet_ppm, &quiet_u_ppm)) << dir.Read("quiet.csv");
  EXPECT_LE(std::fabs(quiet_ppm), 1.5 * quiet_u_ppm) << quiet_ppm << " ± " << quiet_u_ppm << " on the system clock";
}

// A channel the capture does not have is refused, as a file's is, also
// where the device does not say how many it has (a monitor as the default
// source: the server would make any number of channels of it).
TEST_F(SoundServerTest, AChannelTheCaptureDoesNotHaveIsRefused) {
  WriteTone(dir.path() + "/tone.wav", 1000, 20);
  if (!Play(dir.path() + "/tone.wav")) GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
  struct Case {
    const char* name;
    const char* default_source;
    const char* args;
    const char* said;
  } cases[] = {
      {"a named device", "zcapture", "--input audio:Zcapture --channel 3", "has 2 channels; --channel 3"},
      {"the default, which says", "zcapture", "--input audio --reference 1000@5", "the reference's channel 5"},
      {"the default, a monitor", "zsink.monitor", "--input audio --channel 3",
       "does not say how many channels it has; --channel 3"},
      {"the default, a monitor, a reference", "zsink.monitor", "--input audio --reference 1000@5",
       "does not say how many channels it has; the reference's channel 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pactl(std::string("set-default-source ") + c.default_source);
    std::string err;
    EXPECT_EQ(fixture::RunExecutable(std::string(c.args) + " --display none --run-for 1s", nullptr, &err), 2);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
  }
}

// A tone that starts while the capture runs: the gate it starts in is
// marked, never a wrong reading under ok.
TEST_F(SoundServerTest, TheGateATonesStartsInIsMarked) {
  const double hz = 1234.5;
  WriteTone(dir.path() + "/tone.wav", hz, 20);
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  const std::string live = dir.path() + "/live.csv";
  const int status = RunAside("--input audio:Zcapture --display none --run-for 5s", live,
                              "sleep 1.3; env " + ServerEnv() + " paplay -d zsink tone.wav & sleep 0.1", ServerEnv());
  EXPECT_EQ(status, 0) << dir.Read("err.txt");
  EXPECT_EQ(UnmarkedFaults(live, hz), "") << dir.Read("live.csv");
  EXPECT_TRUE(ReadsTheTone(FullGates(live).back(), hz)) << dir.Read("live.csv");
}

// --reference system: each full gate is corrected by the card's error as
// measured once its uncertainty is within the bound, and says no-reference
// before: a card 40 ppm fast reads a 1000 Hz tone as 999.96 Hz.
class CardInput : public Input {
 public:
  CardClockFigures card;
  bool CardClock(CardClockFigures* figures) const override {
    *figures = card;
    return true;
  }
};

TEST(ReferenceSystem, CorrectsByTheCardOnceItIsKnownWellEnough) {
  struct Case {
    const char* name;
    bool known;
    double u_ppm;
    bool corrected;
  } cases[] = {
      {"not measured yet", false, 0, false},
      {"known, not well enough", true, 0.8, false},
      {"known to the bound", true, kSystemReferenceBoundPpm, true},
      {"known well", true, 0.1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::FreshMachine();
    CardInput input;
    input.card = CardClockFigures{c.known, 40, c.u_ppm, 120, 12};
    ReadingsSetup setup;
    setup.reference_system = true;
    std::vector<ReadingSnapshot> seen;
    setup.sink = [&](const ReadingSnapshot& r) { seen.push_back(r); };
    StartReadings(setup, &input, nullptr);
    const std::string text = " 1000 Hz";
    GateRecord gate{};
    gate.timing = EdgeTiming{0, static_cast<int64_t>(1e9 * 1000 / 999.96), 1001};
    ReadingObserver(ReadingReport{ProgramView::Counter, 1000, 1000, &text, false, 1, gate});
    StopReadings();
    ASSERT_EQ(seen.size(), 1u);
    const ReadingSnapshot& r = seen[0];
    EXPECT_TRUE(r.referenced);
    EXPECT_EQ(r.has_corrected, c.corrected);
    EXPECT_EQ(r.quality == GateWord::NoReference, !c.corrected) << GateWordText(r.quality);
    if (c.corrected) {
      EXPECT_NEAR(r.corrected_hz, 1000, 1000 * 0.01e-6);
    }
    double best = 0;
    EXPECT_EQ(BestReading(r, &best), c.corrected) << "the figures take the corrected reading or none";
  }
}

// A disk that stalls longer than the recorder's ring holds (ten seconds):
// what came meanwhile is kept out, never made up, and said: the file holds
// what was taken, the list beside it says where and how much is missing,
// and the recording does not count as whole; so too where the disk is
// still behind as the run ends. A gap of the stream is listed too, without
// any sample made up for it. (One block larger than the ring stands for
// the blocks that came while the disk stood still.)
TEST(Record, WhatTheDiskCouldNotTakeIsListedNeverMadeUp) {
  fixture::WorkDir dir;
  const int rate = 48000;
  RecorderArm(rate, 1);
  std::string error;
  ASSERT_TRUE(RecordingStart(dir.path() + "/rec.wav", 0, &error)) << error;
  RecordingPutInPlace();
  std::vector<float> second(rate, 0.25f), stalled(11 * rate, 0.5f);
  RecorderTap(second.data(), rate, 0);
  RecorderTap(stalled.data(), 11 * rate, rate);
  RecorderNoteGap(12 * rate, rate / 2, false);
  RecorderTap(second.data(), rate, 12 * rate);
  RecorderTap(stalled.data(), 11 * rate, 13 * rate);
  EXPECT_FALSE(RecordingFinish()) << "not whole";
  int64_t frames = 0;
  EXPECT_LT(LongestSilence(dir.path() + "/rec.wav", &frames), 1);
  EXPECT_EQ(frames, 2 * rate);
  EXPECT_EQ(dir.Read("rec.wav.gaps").substr(dir.Read("rec.wav.gaps").find("file_frame,")),
            "file_frame,file_seconds,what,frames,seconds\n"
            "48000,1.000000,gap,24000,0.500000\n"
            "48000,1.000000,kept-out,528000,11.000000\n"
            "96000,2.000000,kept-out,528000,11.000000\n");
}

// A write that fails says at once that the run ends, and whether the file
// stays: a file the run's start-up never put in place is not written, and a
// file of that name is left as it was. Each case in a child with a file
// size limit of 64 kB, so that the first second of samples cannot go in.
TEST(Record, AFailedRecordingSaysWhetherItStays) {
  const int rate = 48000;
  const auto record = [&](bool placed) {
    fixture::WorkDir dir;
    dir.Write("rec.wav", "old");
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecorderArm(rate, 1);
    std::string error;
    if (!RecordingStart(dir.path() + "/rec.wav", 0, &error)) std::exit(3);
    if (placed) RecordingPutInPlace();
    std::vector<float> second(rate, 0.25f);
    RecorderTap(second.data(), rate, 0);
    while (!RecordingFailed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (placed) {
      RecordingFinish();
    } else {
      RecordingDrop();
      if (dir.Read("rec.wav") != "old") std::exit(4);
    }
    std::exit(0);
  };
  EXPECT_EXIT(record(false), testing::ExitedWithCode(0),
              "File too large; the run ends\n.*rec.wav was not written: the run ended before it began \\(a file "
              "of that name is left as it was\\)");
  EXPECT_EXIT(record(true), testing::ExitedWithCode(0),
              "the run ends \\(what was recorded so far stays\\)|keeps what was recorded before it failed");
}

// --record is for what a sound card delivers, into a WAV or FLAC file.
TEST(Record, RefusedWhereItCannotBeMade) {
  struct Case {
    const char* args;
    const char* said;
  } cases[] = {
      {"--input tone:1000 --record r.wav", "--record writes what the sound card delivers: it takes --input audio"},
      {"--input wav:r.wav --record s.wav", "it takes --input audio[:DEVICE], not --input wav:r.wav"},
      {"--input audio --record r.mp3", "--record takes a file name ending in .wav or .flac, not 'r.mp3'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fixture::WorkDir dir;
    std::string err;
    EXPECT_EQ(fixture::RunExecutable(std::string(c.args) + " --display none --run-for 1s", nullptr, &err), 2);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_FALSE(dir.Exists("r.wav") || dir.Exists("s.wav") || dir.Exists("r.mp3"));
  }
}

}  // namespace
