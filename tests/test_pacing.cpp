// The paced clock against the virtual one, and the clock's words: the built
// executable runs a file and a tone in real time, is stopped for a while in
// the middle of a gate (SIGSTOP from here, Ctrl+Z in a terminal) and goes on.
// Paced time must read exactly as virtual time at the same port cost, stall
// or no stall; past the lag bound the gates the skip touched say `late`; on
// the real clock every gate a stall spoiled says `interrupted`.
//
// These run in real time and alone (REAL_CLOCK_TESTS); what they check holds
// on a loaded machine too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/inputs/stalls.h"
#include "host/readings/readings.h"
#include "measure/hamcomm.h"
#include "pc/clock.h"
#include "pc/pit.h"
#include "pc/uart.h"
#include "records/gate_record.h"
#include "records/loop_state.h"
#include "records/settings.h"
#include "records/view_report.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

using Seconds = std::chrono::duration<double>;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log's rows as column name to text.
std::vector<std::map<std::string, std::string>> Rows(const std::string& log) { return fixture::CsvRows(log); }

// Runs the program in the background with its log on standard output; after
// the first reading and half a gate more, stops it for stop_s, then lets it
// go on. Returns the log; *wall_s is how long the run took.
std::string RunStopped(const std::string& args, double stop_s, std::string* err, double* wall_s = nullptr) {
  std::ostringstream script;
  script << "\"$Z\" " << args << " --display none --log - </dev/null >log.csv 2>err.txt & pid=$!\n";
  if (stop_s > 0)
    script << "for i in $(seq 2000); do [ \"$(wc -l <log.csv)\" -ge 2 ] && break; sleep 0.01; done\n"
           << "sleep 0.5; kill -STOP $pid; sleep " << stop_s << "; kill -CONT $pid\n";
  script << "wait $pid\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fixture::RunScript(script.str()), 0);
  if (wall_s) *wall_s = Seconds(std::chrono::steady_clock::now() - start).count();
  std::ifstream in_err("err.txt");
  std::stringstream said;
  said << in_err.rdbuf();
  if (err) *err = said.str();
  std::ifstream in_log("log.csv");
  std::stringstream log;
  log << in_log.rdbuf();
  return log.str();
}

std::string Virtual(const std::string& args) {
  std::string out;
  EXPECT_EQ(fixture::RunExecutable(args + " --clock virtual --display none --log -", &out, nullptr), 0);
  return out;
}

class PacingTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;
  void SetUp() override {
    // A 48 kHz recording of a tone that glides, so that no two gates read alike.
    signals::Signal glide;
    glide.rate_hz = 48000;
    glide.seconds = 4;
    glide.hz = 900;
    glide.sweep_to_hz = 1300;
    ASSERT_TRUE(signals::WriteWav("glide.wav", glide));
  }
};

// The recording and a generated tone, paced by default: the same log as the
// virtual clock's, row by row, taken in real time; a stop of 200 ms in the
// middle of a gate changes nothing.
TEST_F(PacingTest, PacedReadsAsVirtualTimeStopOrNoStop) {
  for (const char* input : {"wav:glide.wav", "tone:1234.5"}) {
    const std::string args = std::string("--input ") + input + " --run-for 2.5s";
    const std::string expected = Virtual(args);
    ASSERT_GE(Lines(expected).size(), 4u) << expected;
    for (double stop_s : {0.0, 0.2}) {
      SCOPED_TRACE(std::string(input) + (stop_s > 0 ? ", stopped" : ""));
      std::string err;
      double wall_s = 0;
      EXPECT_EQ(RunStopped(args, stop_s, &err, &wall_s), expected) << err;
      EXPECT_GE(wall_s, 2.5) << "paced time ran ahead of real time";
      EXPECT_EQ(err.find("late"), std::string::npos) << err;
    }
  }
}

// Which clock runs without --clock: paced for a generated tone (no word of
// its own), real once FAST counting is asked for (a word for every gate: ok,
// or interrupted where the busy machine cost cycles); --clock keeps what it
// names.
TEST_F(PacingTest, TheInputAndFastCountingChooseTheClock) {
  struct Case {
    const char* args;
    const char* word;
  } cases[] = {{"", ""}, {"FAST", "ok"}, {"--clock paced FAST", ""}, {"--clock real", "ok"}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(fixture::RunExecutable(std::string("--input tone:1000 --display none --run-for 1s --log - ") + c.args, &out,
                                     nullptr),
              0);
    auto rows = Rows(out);
    ASSERT_GE(rows.size(), 1u) << out;
    const std::string word = rows[0]["quality"];
    EXPECT_TRUE(word == c.word || (word == "interrupted" && std::string(c.word) == "ok")) << c.args << ": " << word;
  }
}

// Stopped for longer than the lag bound, paced time skips ahead: the gate the
// skip cut through reads `late` (and says so once on standard error); the
// others read the tone and say nothing.
TEST_F(PacingTest, StopPastTheLagBoundMarksTheGateLate) {
  std::string err;
  const std::string log = RunStopped("--input tone:1000 --run-for 5s", 2.5, &err);
  int late = 0;
  for (auto& row : Rows(log)) {
    if (row["gate"] != "full") continue;
    if (row["quality"] == "late") {
      ++late;
      continue;
    }
    EXPECT_EQ(row["quality"], "") << row["seconds"];
    EXPECT_NEAR(std::stod(row["count"]), 1000, 1) << row["seconds"];
  }
  EXPECT_EQ(late, 1) << log;
  EXPECT_NE(err.find("late (the PC fell"), std::string::npos) << err;
}

// On the real clock a stop loses the edges it hides, and the gate says so;
// every full gate that does not read the tone is marked, whatever else the
// machine was doing meanwhile.
TEST_F(PacingTest, RealClockMarksTheGatesAStopSpoiled) {
  std::string err;
  const std::string log = RunStopped("--input tone:1000 --clock real --run-for 3s", 0.2, &err);
  int interrupted = 0;
  for (auto& row : Rows(log)) {
    if (row["gate"] != "full") continue;
    const std::string& hires = row["hires_hz"];
    const bool right = std::fabs(std::stod(row["count"]) - 1000) <= 1 && !hires.empty() &&
                       std::fabs(std::stod(hires) - 1000) < 1e-3;
    if (row["quality"] == "interrupted")
      ++interrupted;
    else
      EXPECT_TRUE(right && row["quality"] == "ok") << row["seconds"] << " " << row["count"] << " " << hires;
  }
  EXPECT_GE(interrupted, 1) << log;
  EXPECT_NE(err.find(": interrupted ("), std::string::npos) << err;
}

// Ctrl+Z in the terminal of the line display, then fg: the paced readings are
// those of the run that was never stopped.
TEST_F(PacingTest, CtrlZAndFgInATerminalChangeNoReading) {
  const std::string args = "--input wav:glide.wav --run-for 2.5s";
  const std::string expected = Virtual(args);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fixture::ChildSpec spec =
      fixture::ProgramSpec({"--input", "wav:glide.wav", "--run-for", "2.5s", "--display", "line", "--log", "log.csv"});
  spec.terminal = slave;
  const pid_t pid = fixture::StartChild(spec);
  ASSERT_GT(pid, 0);
  auto drain = [&] {
    char bytes[4096];
    pollfd fd{master, POLLIN, 0};
    while (poll(&fd, 1, 0) > 0 && read(master, bytes, sizeof bytes) > 0) {
    }
  };
  auto drain_for = [&](double seconds) {
    const auto until = std::chrono::steady_clock::now() + Seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  drain_for(1.5);
  ASSERT_EQ(write(master, "\x1a", 1), 1);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  drain_for(0.2);
  kill(pid, SIGCONT);
  const bool ended = fixture::WaitFor(
      [&] {
        drain();
        return waitpid(pid, &status, WNOHANG) == pid;
      },
      std::chrono::seconds(30));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);
  close(slave);
  ASSERT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.Read("log.csv"), expected);
}

// The falls a status read cannot show, from the toggles before two reads
// (DSR off before the first toggle).
TEST(ClockWords, FallsLostBetweenTwoReads) {
  struct Case {
    uint64_t a, b;
    int lost;
  } cases[] = {
      {0, 0, 0}, {0, 1, 0},  // nothing, a rise
      {1, 2, 0}, {0, 2, 0},  // a fall, shown; a rise and a fall: the fall shown
      {1, 3, 1}, {2, 5, 1},  // a fall and a rise: hidden; rise, fall, rise: hidden
      {1, 4, 1}, {1, 11, 5},  // fall, rise, fall: one shown of two; five periods
  };
  for (const Case& c : cases) EXPECT_EQ(FallsLostBetween(c.a, c.b), c.lost) << c.a << " to " << c.b;
}

// What the clock says of a gate of 1000 edges over a second, from what it
// saw in it: gaps the input judged, gaps it could not (longer than half a
// period hides an edge), a skip of paced time; nothing outside the counter.
TEST(ClockWords, TheClocksWordFromWhatItSaw) {
  constexpr int64_t kMs = 1'000'000;
  struct Case {
    const char* name;
    pc::ClockKind clock;
    ProgramView view;
    int64_t gap_ns;
    int lost;               // of the gap, -1: not judged
    bool skip;
    const char* word;
  } cases[] = {
      {"real, nothing", pc::ClockKind::Real, ProgramView::Counter, 0, 0, false, "ok"},
      {"real, a gap that lost a fall", pc::ClockKind::Real, ProgramView::Counter, 1 * kMs, 1, false, "interrupted"},
      {"real, a long gap that lost none", pc::ClockKind::Real, ProgramView::Counter, 9 * kMs, 0, false, "ok"},
      {"real, unjudged, over half a period", pc::ClockKind::Real, ProgramView::Counter, kMs * 6 / 10, -1, false,
       "interrupted"},
      {"real, unjudged, under half a period", pc::ClockKind::Real, ProgramView::Counter, kMs * 4 / 10, -1, false, "ok"},
      {"real, a gap in a hold", pc::ClockKind::Real, ProgramView::Hold, 9 * kMs, 5, false, "ok"},
      {"paced, nothing", pc::ClockKind::Paced, ProgramView::Counter, 0, 0, false, ""},
      {"paced, a skip", pc::ClockKind::Paced, ProgramView::Counter, 0, 0, true, "late"},
      {"paced, a skip in the manual", pc::ClockKind::Paced, ProgramView::Manual, 0, 0, true, ""},
  };
  for (const Case& c : cases) {
    fixture::FreshMachine();
    if (c.clock == pc::ClockKind::Real) pc::ClockUseReal();
    else pc::ClockUsePaced(1000, pc::kDefaultLagBoundNs);
    ClockWatch watch;
    watch.Watch(nullptr);
    PublishView(c.view);
    LastGate.timing = EdgeTiming{0, 0, 999};
    if (c.gap_ns) watch.NoteStatusGap(100 * kMs, 100 * kMs + c.gap_ns, c.lost);
    if (c.skip) pc::Clock.on_skip(200 * kMs, 3200 * kMs);
    EXPECT_STREQ(GateWordText(watch.Word(LastGate, 0, 1000 * kMs)), c.word) << c.name;
    EXPECT_STREQ(GateWordText(watch.Word(LastGate, 1000 * kMs, 2000 * kMs)), c.clock == pc::ClockKind::Real ? "ok" : "")
        << c.name << ": the next gate starts afresh";
  }
  pc::ClockUseVirtual(1000);
  ClockWatch watch;
  watch.Watch(nullptr);
  EXPECT_EQ(pc::Clock.on_skip, nullptr);
  EXPECT_EQ(pc::Uart.on_gap, nullptr);
  EXPECT_EQ(watch.Word(LastGate, 0, 1000 * kMs), GateWord::None) << "the virtual clock has no word";
}

// The line that says why a gate is interrupted pairs the cycles lost with
// the stops that lost them: one stop, its length; several, their number,
// their time in all and the longest, never the longest stop beside the
// whole gate's loss.
TEST(ClockWords, TheInterruptedLinePairsTheLossWithItsStops) {
  constexpr int64_t kMs = 1'000'000;
  struct Stop {
    int64_t ms;
    int lost;
  };
  struct Case {
    const char* name;
    std::vector<Stop> stops;
    const char* why;
  } cases[] = {
      {"one stop", {{8, 10}}, "polling stopped for 8.0 ms: 10 cycles were lost"},
      {"one stop, one cycle", {{2, 1}}, "polling stopped for 2.0 ms: 1 cycle was lost"},
      {"many stops", {{8, 10}, {3, 4}, {1, 1}, {4, 0}},
       "polling stopped 3 times, for 12.0 ms in all (8.0 ms at the longest): 15 cycles were lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::FreshMachine();
    pc::ClockUseReal();
    ClockWatch watch;
    watch.Watch(nullptr);
    PublishView(ProgramView::Counter);
    LastGate.timing = EdgeTiming{0, 0, 1233};
    int64_t at = 100 * kMs;
    for (const Stop& stop : c.stops) {
      watch.NoteStatusGap(at, at + stop.ms * kMs, stop.lost);
      at += 100 * kMs;
    }
    EXPECT_STREQ(GateWordText(watch.Word(LastGate, 0, 1000 * kMs)), "interrupted");
    EXPECT_STREQ(watch.Why(), c.why);
  }
}

// On the real clock, ticks that fell due while the counter was held before
// a gate count in it: a gate that polled for less than its length by more
// than half a period is marked; one that polled its length is not.
TEST(ClockWords, AGateCutShortByLateTicksIsInterrupted) {
  constexpr int64_t kMs = 1'000'000;
  struct Case {
    int64_t polled_ns;
    const char* word;
  } cases[] = {{1000 * kMs, "ok"}, {999 * kMs + kMs * 7 / 10, "ok"}, {999 * kMs, "interrupted"}, {900 * kMs, "interrupted"}};
  for (const Case& c : cases) {
    fixture::FreshMachine();
    pc::ClockUseReal();
    ClockWatch watch;
    watch.Watch(nullptr);
    PublishView(ProgramView::Counter);
    pc::Pit.count = 119;  // the counter's tick
    GateRecord gate;
    gate.timing = EdgeTiming{0, 0, 999};
    gate.ticks = 10026;
    gate.counting = true;
    pc::Uart.polling_since_ns = 5 * kMs;
    pc::Uart.last_status_read_ns = 5 * kMs + c.polled_ns;
    EXPECT_STREQ(GateWordText(watch.Word(gate, 0, 1000 * kMs)), c.word) << c.polled_ns;
    gate.ended_by_key = true;
    EXPECT_STREQ(GateWordText(watch.Word(gate, 0, 1000 * kMs)), "ok") << c.polled_ns << ": a key's gate is one poll long";
  }
}

// The gate's word is the worst of its sources' words: no word at all is
// milder than ok, the clock's are worse than the signal's, and no signal
// is worst of all.
TEST(ClockWords, TheWorstWordWins) {
  struct Case {
    GateWord a, b;
    const char* worse;
  } cases[] = {
      {GateWord::None, GateWord::Ok, "ok"},
      {GateWord::Ok, GateWord::None, "ok"},
      {GateWord::Ok, GateWord::Keyed, "keyed"},
      {GateWord::NoReference, GateWord::Transient, "no-reference"},
      {GateWord::Noisy, GateWord::Interrupted, "interrupted"},
      {GateWord::Late, GateWord::Transient, "late"},
      {GateWord::NoSignal, GateWord::Late, "no-signal"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(GateWordText(Worse(c.a, c.b)), c.worse) << GateWordText(c.a) << " " << GateWordText(c.b);
}

}  // namespace
