// The gated count of DSR falling edges and the pause after each result.
#include <gtest/gtest.h>

#include "records/gate_record.h"
#include "records/loop_state.h"
#include "records/view_report.h"
#include "records/settings.h"
#include "measure/hamcomm.h"
#include "records/tick_timer.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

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
    EXPECT_LE(ticks, scans + 1.05) << scans;
    EXPECT_EQ(EdgeCount, 0);
  }
}

TEST_F(CountingTest, WaitingKeyEndsTheGateAfterOnePoll) {
  port.statuses = {0x02};
  pc::KeyboardPush('x', 0);
  CountGate(CounterKind::Integer);
  EXPECT_EQ(CurrentKey, "x");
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
  EXPECT_EQ(com2.mcr_writes, (std::vector<uint8_t>{0x01, 0x00}));
}

}  // namespace
