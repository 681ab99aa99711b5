// The gated count of DSR falling edges and the pause after each result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "records/gate_record.h"
#include "records/loop_state.h"
#include "records/view_report.h"
#include "records/settings.h"
#include "measure/hamcomm.h"
#include "records/tick_timer.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "tests/support/fixture.h"

namespace {

// One tick is 119 periods of a 1193181.8 Hz clock, about 99,733 ns. The 119 must match the value
// SetUp gives InstallTickTimer, or the tick bounds below measure in the wrong unit.
constexpr double kTickNs = 119 * 1e9 / 1193181.8;

class CountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::FreshMachine(1000);
    SetStartValues();
    InstallTickTimer(119);
    fixture::AttachScript(Com1Base, &port);
    SwitchInterfaceOn();
  }
  fixture::ScriptedPort port;
};

TEST_F(CountingTest, EdgeValueCountsOnlyChangedAndNowOff) {
  struct Case {
    uint8_t status;
    // An edge needs bit 02h set and bit 20h clear: DFh lacks only 20h and gives 1, FDh lacks only
    // 02h and gives 0.
    int edge;
  } cases[] = {{0x00, 0}, {0x02, 1}, {0x20, 0}, {0x22, 0}, {0xFF, 0}, {0xDF, 1}, {0xFD, 0}};
  for (const auto& c : cases) EXPECT_EQ(EdgeValue(c.status), c.edge) << std::hex << int(c.status);
}

TEST_F(CountingTest, StatusBytesCountedPerPoll) {
  struct Case {
    const char* name;
    uint8_t status;
    bool every_poll;
  } cases[] = {{"00h", 0x00, false}, {"02h", 0x02, true}, {"20h", 0x20, false}, {"22h", 0x22, false},
               {"FFh", 0xFF, false}};
  Settings.Scans = 10;
  for (const auto& c : cases) {
    port.statuses = {c.status};
    port.reads = 0;
    CountGate(CounterKind::Integer);
    // EdgeCount is not cleared here, so the 20h case passes only if CountGate drops the count left
    // by 02h.
    EXPECT_EQ(EdgeCount, c.every_poll ? static_cast<int32_t>(port.reads) : 0) << c.name;
    EXPECT_GT(port.reads, 900u) << c.name;
  }
}

TEST_F(CountingTest, GateLastsMoreThanScansAndAtMostOneTickMore) {
  for (int16_t scans : {10, 200, 1000}) {
    Settings.Scans = scans;
    port.statuses = {0x00};
    int64_t start = pc::Now();
    CountGate(CounterKind::Integer);
    double ticks = (pc::Now() - start) / kTickNs;
    EXPECT_GT(ticks, scans) << scans;
    // For 10 scans the gate must take more than 10 and at most 11.05 ticks, about 1.00 to 1.10 ms.
    EXPECT_LE(ticks, scans + 1.05) << scans;
    EXPECT_EQ(EdgeCount, 0);
  }
}

TEST_F(CountingTest, WaitingKeyEndsTheGateAfterOnePoll) {
  port.statuses = {0x02};
  pc::KeyboardPush('x', 0);
  CountGate(CounterKind::Integer);
  EXPECT_EQ(CurrentKey, "x");
  // The key is waiting before the gate starts, yet one poll is still made and its edge counted.
  EXPECT_EQ(port.reads, 1u);
  EXPECT_EQ(EdgeCount, 1);
}

// The record the host reads each gate by: its length, whether a key ended
// it, and its timed edges (the first poll's edge fell at any time since
// the read before, so it is not timed); whether the counter is counting
// follows the view.
TEST_F(CountingTest, EachGateLeavesItsRecordForTheHost) {
  Settings.Scans = 10;
  port.statuses = {0x02};
  CountGate(CounterKind::Integer);
  EXPECT_FALSE(LastGate.ended_by_key);
  EXPECT_EQ(LastGate.ticks, 10);
  EXPECT_EQ(LastGate.timing.edges, EdgeCount - 1);
  EXPECT_LT(LastGate.timing.first_ns, LastGate.timing.last_ns);
  pc::KeyboardPush('x', 0);
  CountGate(CounterKind::Integer);
  EXPECT_TRUE(LastGate.ended_by_key);
  EXPECT_EQ(LastGate.timing.edges, 0);
  struct Case {
    ProgramView view;
    bool counting;
  } views[] = {{ProgramView::Counter, true}, {ProgramView::Hold, false},  {ProgramView::Scope, true},
               {ProgramView::Signal, false}, {ProgramView::Manual, false}, {ProgramView::Test, false}};
  for (const Case& c : views) {
    PublishView(c.view);
    EXPECT_EQ(LastGate.counting, c.counting) << static_cast<int>(c.view);
  }
}

TEST_F(CountingTest, SingleVariantCountsTheSame) {
  Settings.Scans = 10;
  port.statuses = {0x02};
  CountGate(CounterKind::Single);
  EXPECT_EQ(EdgeSum, static_cast<float>(port.reads));
}

TEST_F(CountingTest, PaceDelayEndsWhenTheCountReachesSix) {
  int64_t start = pc::Now();
  PaceDelay();
  double ticks = (pc::Now() - start) / kTickNs;
  // The pause can begin partway through a tick, so reaching six may take little more than five
  // whole ticks.
  EXPECT_GT(ticks, 5.0);
  EXPECT_LE(ticks, 6.05);
  EXPECT_EQ(GetTicks(), 6);
}

TEST_F(CountingTest, InterfaceSwitchesAtTheConfiguredBase) {
  fixture::ScriptedPort com2;
  fixture::AttachScript(Com2Base, &com2);
  Settings.PortBase = Com2Base;
  SwitchInterfaceOn();
  EXPECT_EQ(Settings.PTTadres, 0x2FC);
  EXPECT_EQ(Settings.HamcomAddress, 0x2FE);
  SwitchInterfaceOff();
  // SetUp's own switch-on went to the other port, so this one sees just 01h for on and 00h for
  // off.
  EXPECT_EQ(com2.mcr_writes, (std::vector<uint8_t>{0x01, 0x00}));
}

// A line source of listed toggle times (DSR off before the first), which
// counts how often its lines are asked for.
std::vector<int64_t> toggle_ns;
uint64_t lines_asked = 0;

uint64_t TogglesUpTo(int64_t t_ns) {
  return static_cast<uint64_t>(std::upper_bound(toggle_ns.begin(), toggle_ns.end(), t_ns) - toggle_ns.begin());
}
uint8_t ListLines(int64_t t_ns) {
  ++lines_asked;
  return TogglesUpTo(t_ns) % 2 ? pc::kMsrDsr : 0;
}
uint8_t ListChanges(int64_t from_ns, int64_t to_ns) { return TogglesUpTo(from_ns) != TogglesUpTo(to_ns) ? pc::kMsrDsr : 0; }
int64_t ListFallTime(int64_t from_ns, int64_t to_ns) {
  for (uint64_t i = TogglesUpTo(to_ns); i > TogglesUpTo(from_ns); --i)
    if (i % 2 == 0) return toggle_ns[i - 1];
  return -1;
}
int64_t ListNextChange(int64_t from_ns, int64_t to_ns) {
  const uint64_t next = TogglesUpTo(from_ns);
  return next < toggle_ns.size() && toggle_ns[next] <= to_ns ? toggle_ns[next] : INT64_MAX;
}
const pc::LineSource kListedToggles{ListLines, ListChanges, nullptr, nullptr, ListFallTime, ListNextChange};

// What the counter and the host can see of the machine after a gate.
struct Seen {
  int32_t count;
  float sum;
  int64_t first_ns, last_ns;
  int32_t timed;
  int64_t now_ns;
  uint64_t status_reads, port_reads;
  uint32_t ticks;
  uint16_t chain_sum;
  uint32_t time_of_day;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "count " << s.count << ", sum " << s.sum << ", timed edges " << s.timed << " from " << s.first_ns
             << " to " << s.last_ns << ", at " << s.now_ns << " ns, reads " << s.status_reads << " of "
             << s.port_reads << ", ticks " << s.ticks << ", chain " << s.chain_sum << ", time of day "
             << s.time_of_day;
}

// The bus counts its reads from power-on of the process's first machine.
uint64_t port_reads_before = 0;

Seen SeenNow() {
  return {EdgeCount,       EdgeSum,
          LastGate.timing.first_ns, LastGate.timing.last_ns,
          LastGate.timing.edges,    pc::Now(),
          pc::Uart.status_reads.Get(), pc::BusPortReads - port_reads_before,
          TickTimer.tick_count,     TickTimer.ChainSum,
          pc::BiosTimeOfDay};
}

// Gates of every kind one after another, their pauses between them: long
// and short, integer and FAST, one a key cuts to a poll.
std::vector<Seen> RunGates(int64_t port_cost_ns, bool skip_steady_reads) {
  fixture::FreshMachine(port_cost_ns);
  SetStartValues();
  InstallTickTimer(119);
  pc::SetHamCommSource(&kListedToggles);
  pc::PlugHamComm(Com1Base);
  SwitchInterfaceOn();
  pc::Cpu.take_steady_reads = skip_steady_reads;
  lines_asked = 0;
  port_reads_before = pc::BusPortReads;
  std::vector<Seen> seen;
  for (int16_t scans : {1003, 200, 10}) {
    Settings.Scans = scans;
    CountGate(CounterKind::Integer);
    seen.push_back(SeenNow());
    PaceDelay();
    CountGate(CounterKind::Single);
    seen.push_back(SeenNow());
  }
  pc::KeyboardPush('x', 0);
  CountGate(CounterKind::Integer);
  seen.push_back(SeenNow());
  return seen;
}

std::vector<int64_t> Every(int64_t first_ns, int64_t step_ns, int64_t until_ns) {
  std::vector<int64_t> times;
  for (int64_t t = first_ns; t < until_ns; t += step_ns) times.push_back(t);
  return times;
}

// After a status read that shows no change, the reads the gate would make
// before the next tick or the next change of DSR are taken at once. Nothing
// the counter or the host sees may move: not the count, the timed edges,
// the end of a gate (a tick inside the reads taken at once must end it on
// time), machine time, the status and port reads or the timer's state.
TEST(SteadyReads, TakenAtOnceChangeNothingTheCounterOrTheHostSees) {
  std::vector<int64_t> on_the_ticks;
  for (int k = 1; k < 3000; k += 7) on_the_ticks.push_back(static_cast<int64_t>(std::ceil(k * kTickNs)));
  std::vector<int64_t> close_pairs;
  for (int64_t t : Every(40'000, 700'000, 400'000'000)) close_pairs.insert(close_pairs.end(), {t, t + 300});
  struct Case {
    const char* name;
    std::vector<int64_t> toggles;
  } cases[] = {
      {"1 kHz", Every(123'457, 500'000, 400'000'000)},
      {"3.3 kHz", Every(1'000, 151'515, 400'000'000)},
      {"7 Hz", Every(50'000'000, 71'428'571, 400'000'000)},
      {"two toggles within a read", close_pairs},
      {"toggles where ticks fall due", on_the_ticks},
      {"silence", {}},
  };
  for (const Case& c : cases) {
    toggle_ns = c.toggles;
    for (int64_t port_cost_ns : {50, 333, 1000, 5569, 20'000, 50'000}) {
      const std::vector<Seen> one_by_one = RunGates(port_cost_ns, false);
      const uint64_t asked_one_by_one = lines_asked;
      const std::vector<Seen> at_once = RunGates(port_cost_ns, true);
      ASSERT_EQ(at_once.size(), one_by_one.size());
      for (size_t i = 0; i < at_once.size(); ++i)
        EXPECT_TRUE(at_once[i] == one_by_one[i]) << c.name << " at " << port_cost_ns << " ns, gate " << i << ":\n"
                                                 << at_once[i] << "\n" << one_by_one[i];
      // Where DSR changes seldom against the reads, most are taken at once.
      if (port_cost_ns <= 1000 && c.toggles.size() < 1000) {
        EXPECT_LT(lines_asked * 4, asked_one_by_one) << c.name << " at " << port_cost_ns << " ns";
      }
    }
  }
  toggle_ns.clear();
}

}  // namespace
