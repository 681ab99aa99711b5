// Live capture: the capture clock against arrival patterns made up here, and
// a tone played through a private PulseAudio server (a null sink and its
// monitor) and counted by the built executable. The server test skips where
// PulseAudio cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/prctl.h>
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

// Starts a program with extra environment, its output into a file; it dies
// with the test process, so no daemon outlives a crashed test.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
  for (const auto& pair : env) putenv(const_cast<char*>(pair.c_str()));
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void Stop(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
      *pid = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
  *pid = 0;
}

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  return text;
}

bool Exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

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
  std::vector<std::map<std::string, std::string>> rows;
  std::ifstream in(path);
  std::string line;
  auto split = [](const std::string& text) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char ch : text) {
      if (ch == '"') quoted = !quoted;
      else if (ch == ',' && !quoted) fields.emplace_back();
      else fields.back() += ch;
    }
    return fields;
  };
  if (!std::getline(in, line)) return rows;
  std::vector<std::string> names = split(line);
  while (std::getline(in, line)) {
    std::vector<std::string> fields = split(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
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
    while (Output(list).find("zcapture") == std::string::npos) {
      if (server <= 0 || Exited(server) || std::chrono::steady_clock::now() > deadline) {
        server = Exited(server) ? 0 : server;
        GTEST_SKIP() << "PulseAudio did not start here:\n" << dir.Read("server.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void TearDown() override {
    Stop(&player);
    Stop(&server);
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
  const std::string server_env = "PULSE_SERVER=unix:" + socket;
  player = Spawn({"paplay", "-d", "zsink", dir.path() + "/tone.wav"}, {server_env}, dir.path() + "/player.log");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (Output(server_env + " pactl list short sink-inputs 2>/dev/null").empty()) {
    if (Exited(player) || std::chrono::steady_clock::now() > deadline) {
      player = 0;
      GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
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
  unsetenv("PULSE_SERVER");
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(faults, "");
}

// On the paced clock (the default) the counter keeps to the card's sample
// clock and reads up what it missed: stopped for 200 ms in the middle of a
// gate, it loses no cycle and no reading, however busy the machine, with
// no second try.
TEST_F(SoundServerTest, PacedCaptureStoppedMidGateLosesNothing) {
  const double hz = 1234.5;
  WriteTone(dir.path() + "/tone.wav", hz, 20);
  const std::string server_env = "PULSE_SERVER=unix:" + socket;
  player = Spawn({"paplay", "-d", "zsink", dir.path() + "/tone.wav"}, {server_env}, dir.path() + "/player.log");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (Output(server_env + " pactl list short sink-inputs 2>/dev/null").empty()) {
    if (Exited(player) || std::chrono::steady_clock::now() > deadline) {
      player = 0;
      GTEST_SKIP() << "paplay did not play:\n" << dir.Read("player.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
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
  while (Output(server_env + " pactl list short sink-inputs 2>/dev/null").empty()) {
    if (Exited(player) || std::chrono::steady_clock::now() > deadline) {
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

}  // namespace
