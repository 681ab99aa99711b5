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
      CaptureClockArrival(&clock, arrival(samples), samples);
    }
    CaptureClockFix(&clock);
    // The anchor: the least late of the first blocks.
    EXPECT_NEAR(CaptureClockRealNs(clock, 0), start_ns + latency_ns, 2e6);

    double worst_lateness_ns = 0, worst_step_ppm = 0, rate_a_second_ago = clock.ns_per_sample;
    for (int64_t next_second = samples + rate; samples < c.seconds * rate;) {
      samples += block;
      int64_t at = arrival(samples);
      CaptureClockArrival(&clock, at, samples);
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
  std::string socket;

  // Its own runtime folder, home and socket; no system configuration; a
  // null sink whose monitor is remapped to a capture source SDL lists.
  void SetUp() override {
    const std::string runtime = dir.path() + "/run", home = dir.path() + "/home";
    mkdir(runtime.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    socket = runtime + "/native";
    server = Spawn({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                    "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                    "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                    "-L", "module-null-sink sink_name=zsink rate=48000 channels=2",
                    "-L", "module-remap-source master=zsink.monitor source_name=zcapture "
                          "source_properties=device.description=Zcapture"},
                   {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home}, dir.path() + "/server.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::string list = "PULSE_SERVER=unix:" + socket + " pactl list short sources 2>/dev/null";
    while (CommandOutput(list).find("zcapture") == std::string::npos) {
      if (server <= 0 || ChildEnded(server) || std::chrono::steady_clock::now() > deadline) {
        server = ChildEnded(server) ? 0 : server;
        GTEST_SKIP() << "PulseAudio did not start here:\n" << dir.Read("server.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void TearDown() override {
    StopChild(&player);
    StopChild(&server);
    unsetenv("PULSE_SERVER");
    unsetenv("SDL_AUDIODRIVER");
  }

  // paplay plays the file into the null sink, and the program is told to
  // capture through this server; false when paplay does not play.
  bool Play(const std::string& path) {
    const std::string server_env = "PULSE_SERVER=unix:" + socket;
    player = Spawn({"paplay", "-d", "zsink", path}, {server_env}, dir.path() + "/player.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (CommandOutput(server_env + " pactl list short sink-inputs 2>/dev/null").empty()) {
      if (ChildEnded(player) || std::chrono::steady_clock::now() > deadline) {
        player = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    return true;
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
    // column but the wall-clock time.
    for (const auto& [column, value] : live_rows[i]) {
      if (column != "utc") {
        EXPECT_EQ(replay_rows[i].at(column), value) << column;
      }
    }
    EXPECT_EQ(replay_rows[i].at("utc"), "");
    tm t{};
    int milli = 0;
    ASSERT_EQ(std::sscanf(live_rows[i].at("utc").c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon,
                          &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &milli),
              7)
        << live_rows[i].at("utc");
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const int64_t at_ms = static_cast<int64_t>(timegm(&t)) * 1000 + milli;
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
