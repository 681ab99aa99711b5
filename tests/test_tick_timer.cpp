// The fast tick timer against the virtual PIT, PIC and vector 8.
#include <gtest/gtest.h>

#include "records/tick_timer.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

// Each test starts on a fresh machine, hooks the timer and lets virtual time pass through
// RunTicks, then reads the tick count, the timer vector and the PIT count. One tick at divisor 119
// lasts about 99.7 microseconds.
constexpr double kTickNs = 119 * 1e9 / 1193181.8;

// Runs the machine for a number of ticks by touching the bus.
void RunTicks(double ticks) {
  // Time moves on only through the bus reads, so a fractional tick count keeps the end clear of a
  // tick edge.
  int64_t until = pc::Now() + static_cast<int64_t>(ticks * kTickNs);
  while (pc::Now() < until) pc::Inb(0x80);
}

int foreign_calls = 0;
void ForeignHandler() {
  ++foreign_calls;
  pc::Outb(pc::kPicCommandPort, pc::kPicEoi);
}

class TickTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture::FreshMachine(100); }
};

TEST(ChainStep, FollowsTheRoundedFormula) {
  struct Case {
    // The steps fit divisor * 3200 / 65536 rounded up: 20 gives 0.98 and so 1, 21 gives 1.03 and
    // so 2.
    uint16_t divisor, step;
  } cases[] = {{119, 6}, {20, 1}, {21, 2}, {100, 5}, {1000, 49}, {1, 1}, {65535, 3200}};
  for (const auto& c : cases) EXPECT_EQ(ComputeChainStep(c.divisor), c.step) << "divisor " << c.divisor;
}

TEST_F(TickTimerTest, TicksAtTheDivisorRateAndChainsThreeOfEvery1600) {
  InstallTickTimer(119);
  SetTicks(0);
  uint32_t bios_before = pc::BiosTimeOfDay;
  // At step 6, 1600 ticks add up to 9600, three times 3200.
  RunTicks(1600.5);
  EXPECT_EQ(GetTicks(), 1600);
  EXPECT_EQ(pc::BiosTimeOfDay - bios_before, 3u);
}

TEST_F(TickTimerTest, InstallTwiceChangesNothingAndOneRemoveUndoesIt) {
  pc::Isr bios = pc::DosGetVector(pc::kTimerVector);
  InstallTickTimer(119);
  // A second install that took effect would show step 49 and count 1000.
  InstallTickTimer(1000);
  EXPECT_EQ(TickTimer.ChainStep, 6);
  EXPECT_EQ(pc::Pit.count, 119u);
  RemoveTickTimer();
  EXPECT_EQ(pc::DosGetVector(pc::kTimerVector), bios);
  EXPECT_EQ(pc::Pit.count, 65535u);
  EXPECT_EQ(TickTimer.installed, 0);
  RemoveTickTimer();
  EXPECT_EQ(pc::DosGetVector(pc::kTimerVector), bios);
}

TEST_F(TickTimerTest, DivisorZeroHooksNothingUntilRemoved) {
  pc::Isr bios = pc::DosGetVector(pc::kTimerVector);
  InstallTickTimer(0);
  EXPECT_EQ(TickTimer.installed, 1);
  EXPECT_EQ(pc::DosGetVector(pc::kTimerVector), bios);
  EXPECT_EQ(pc::Pit.count, 65536u);
  // Divisor 0 has already set the installed flag, so this call is ignored until a remove clears
  // it.
  InstallTickTimer(119);
  EXPECT_EQ(pc::DosGetVector(pc::kTimerVector), bios);
  RemoveTickTimer();
  EXPECT_EQ(TickTimer.installed, 0);
  InstallTickTimer(119);
  EXPECT_EQ(pc::DosGetVector(pc::kTimerVector), TickHandler);
}

TEST_F(TickTimerTest, RemoveAfterAnotherHookLeavesVectorAndTimer) {
  InstallTickTimer(119);
  pc::DosSetVector(pc::kTimerVector, ForeignHandler);
  // Restoring the vector here would cut off the handler hooked later.
  RemoveTickTimer();
  EXPECT_EQ(TickTimer.installed, 0);
  EXPECT_EQ(pc::DosGetVector(pc::kTimerVector), ForeignHandler);
  EXPECT_EQ(pc::Pit.count, 119u);
}

TEST_F(TickTimerTest, CountWrapsToZero) {
  InstallTickTimer(119);
  SetTicks(-1);
  RunTicks(1.01);
  EXPECT_EQ(GetTicks(), 0);
}

int alarm_calls = 0;
void CountAlarm() { ++alarm_calls; }

TEST_F(TickTimerTest, AlarmFiresOnceWhenTheCountReachesIt) {
  AlarmHook = CountAlarm;
  alarm_calls = 0;
  InstallTickTimer(119);
  SetAlarm(100);
  AlarmOn();
  EXPECT_EQ(GetAlarm(), 100);
  SetTicks(0);
  RunTicks(99.5);
  EXPECT_EQ(alarm_calls, 0);
  // Runs on to tick 249.5, so a repeated alarm would show.
  RunTicks(150);
  EXPECT_EQ(alarm_calls, 1);
  // The hook is global and would outlive this test.
  AlarmHook = nullptr;
}

TEST_F(TickTimerTest, HandlerThatForgetsItsEoiStopsTheClock) {
  pc::DosSetVector(pc::kTimerVector, [] { ++foreign_calls; });
  foreign_calls = 0;
  // Channel 0, low byte then high byte, mode 2.
  pc::Outb(pc::kPitCommandPort, 0x34);
  pc::Outb(pc::kPitChannel0Port, 119);
  pc::Outb(pc::kPitChannel0Port, 0);
  RunTicks(50);
  // Without an EOI the PIC holds back further timer interrupts, so 50 periods give one call.
  EXPECT_EQ(foreign_calls, 1);
}

}  // namespace
