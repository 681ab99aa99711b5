// The virtual PC: bus, UART delta bits, PIT reload, keyboard ring, clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/run/dos_services.h"
#include "host/run/key_script.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

// DSR toggles at the times listed (ns), starting off.
std::vector<int64_t> toggles;
uint8_t ToggleLines(int64_t t) {
  int n = 0;
  for (int64_t at : toggles) n += at <= t;
  return (n & 1) ? pc::kMsrDsr : 0;
}
uint8_t ToggleChanges(int64_t from, int64_t to) {
  for (int64_t at : toggles)
    if (at > from && at <= to) return pc::kMsrDsr;
  return 0;
}
uint8_t last_mcr = 0;
const pc::LineSource kToggles{ToggleLines, ToggleChanges, [](uint8_t mcr) { last_mcr = mcr; }, nullptr, nullptr, nullptr};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture::FreshMachine(1000); }
};

TEST_F(MachineTest, EmptyBusReadsAllOnesAndDropsWrites) {
  pc::Outb(0x2FC, 1);
  EXPECT_EQ(pc::Inb(0x2FE), 0xFF);
  EXPECT_EQ(pc::Inb(0x43), 0xFF);
}

TEST_F(MachineTest, StatusDeltaBitsSeeEveryChangeSinceTheLastRead) {
  pc::SetHamCommSource(&kToggles);
  ASSERT_TRUE(pc::PlugHamComm(0x3F8));
  // Reads at 1, 2, 3, 4 us; DSR goes on at 1.5 us, off at 2.2 and on at 2.6 us.
  toggles = {1500, 2200, 2600};
  struct Read {
    uint8_t status;
  } expected[] = {{0x00}, {pc::kMsrDsr | pc::kMsrDdsr}, {pc::kMsrDsr | pc::kMsrDdsr}, {pc::kMsrDsr}};
  for (const auto& e : expected) EXPECT_EQ(pc::Inb(0x3FE), e.status);
  pc::Outb(0x3FC, 0x01);
  EXPECT_EQ(last_mcr, pc::kMcrDtr);
}

TEST_F(MachineTest, HamCommSitsAtThePluggedBaseOnly) {
  pc::SetHamCommSource(&kToggles);
  ASSERT_TRUE(pc::PlugHamComm(0x3F8));
  EXPECT_EQ(pc::Inb(0x2FE), 0xFF);
  EXPECT_FALSE(pc::PlugHamComm(0x40));
  EXPECT_EQ(pc::Inb(0x3FE), 0xFF);
  pc::SetHamCommSource(nullptr);
  EXPECT_FALSE(pc::PlugHamComm(0x3F8));
}

TEST_F(MachineTest, NewCountWithoutCommandTakesEffectWhenThePeriodEnds) {
  int ticks = 0;
  static int* counter = &ticks;
  pc::DosSetVector(pc::kTimerVector, [] {
    ++*counter;
    pc::Outb(pc::kPicCommandPort, pc::kPicEoi);
  });
  pc::Outb(pc::kPitCommandPort, 0x34);
  pc::Outb(pc::kPitChannel0Port, 100);
  pc::Outb(pc::kPitChannel0Port, 0);
  pc::Outb(pc::kPitChannel0Port, 200);
  pc::Outb(pc::kPitChannel0Port, 0);
  EXPECT_EQ(pc::Pit.count, 100u);
  int64_t until = pc::Now() + 200'000;
  while (pc::Now() < until) pc::Inb(0x80);
  EXPECT_EQ(pc::Pit.count, 200u);
  EXPECT_GT(ticks, 0);
}

TEST_F(MachineTest, KeyboardRingKeepsOrderAndDropsWhenFull) {
  for (int i = 0; i < 20; ++i) pc::KeyboardPush('a' + i, 0);
  pc::KeyPress key;
  int read = 0;
  while (pc::KeyboardPop(&key)) EXPECT_EQ(key.ch, 'a' + read++);
  EXPECT_EQ(read, pc::kKeyboardSlots - 1);
}

TEST_F(MachineTest, AbortRequestEndsTheRunAtTheNextPortAccess) {
  pc::RequestAbort(143);
  try {
    pc::Inb(0x3FE);
    FAIL() << "no end";
  } catch (const pc::ProgramEnd& end) {
    EXPECT_EQ(end.status, 143);
  }
}

bool skipped = false;
int64_t input_now_ns = 0;

// A machine held on purpose (a file's last reading kept on the screen) goes
// on from where it stood, however long it was held: paced time does not
// skip ahead past its lag bound, and real machine time leaves the hold out.
TEST_F(MachineTest, AHoldIsLeftOutOfMachineTime) {
  constexpr int64_t kMs = 1'000'000;
  input_now_ns = 0;
  pc::ClockUsePaced(1000, 10 * kMs, [] { return input_now_ns; });
  skipped = false;
  pc::Clock.on_skip = [](int64_t, int64_t) { skipped = true; };
  pc::ClockRunTo(kMs);
  input_now_ns = 6 * kMs;
  pc::ClockPace(pc::Now());
  input_now_ns += 50 * kMs;
  pc::ClockResumeAfterHold(50 * kMs);
  pc::ClockRunTo(2 * kMs);
  input_now_ns += kMs;
  pc::ClockPace(pc::Now());
  EXPECT_FALSE(skipped);
  EXPECT_EQ(pc::Now(), 2 * kMs);

  pc::ClockUseReal();
  const int64_t before_ns = pc::RealMonotonicNs();
  const int64_t real_ns = pc::ClockForCall();
  const int64_t from_ns = pc::RealMonotonicNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t held_ns = pc::RealMonotonicNs() - from_ns;
  pc::ClockResumeAfterHold(held_ns);
  const int64_t after_ns = pc::ClockForCall();
  EXPECT_LE(after_ns - real_ns, pc::RealMonotonicNs() - before_ns - held_ns);
}

TEST(KeyScript, ParsesTimesAndKeyNames) {
  std::vector<ScriptedKey> keys;
  std::string error;
  ASSERT_TRUE(ParseKeyScript("2.5s=space,300ms=h,1s=f1,4s=comma,5s=pgdn,6s=esc", &keys, &error));
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].at_ns, 300'000'000);
  EXPECT_EQ(keys[0].ch, 'h');
  EXPECT_EQ(keys[1].scan, pc::kScanF1);
  EXPECT_EQ(keys[2].ch, ' ');
  EXPECT_EQ(keys[3].ch, ',');
  EXPECT_EQ(keys[4].scan, pc::kScanPageDown);
  EXPECT_EQ(keys[5].ch, 27);
  for (const char* bad : {"2s", "x=h", "2s=hh", "-1s=h", "2s=", "1s=h,,"})
    EXPECT_FALSE(ParseKeyScript(bad, &keys, &error)) << bad;
}

}  // namespace

// The machine's DOS reaches Linux only through the host's hooks: without
// them no figure is read, no command runs and nothing is printed.
TEST(DosServices, MemoryCommandsPrinterAndFilesComeFromTheHost) {
  fixture::FreshMachine();
  fixture::WorkDir dir;
  const pc::DosServices saved = pc::DosAttached();
  pc::DosAttach(pc::DosServices{});
  EXPECT_EQ(pc::DosFreeMemory(0), 0);
  EXPECT_EQ(pc::DosFreeMemory(2), 8 * 1024 * 1024) << "the stack is the machine's own";
  EXPECT_EQ(pc::DosRunCommand("true"), -1);
  EXPECT_FALSE(pc::DosPrintLine("credit"));
  EXPECT_EQ(pc::Dos.printer_failure, "no printer is attached");
  EXPECT_EQ(pc::DosOpen("out.txt", pc::FileMode::Output), 0);
  EXPECT_EQ(pc::Dos.write_failure, "out.txt: no file system is attached");
  EXPECT_FALSE(dir.Exists("out.txt"));
  pc::DosReset();
  InstallDosServices();
  EXPECT_EQ(pc::DosAttached().print_line, PrintOnLinuxPrinter);
  EXPECT_GT(pc::DosFreeMemory(0), 0);
  EXPECT_GT(pc::DosFreeMemory(1), 0);
  EXPECT_EQ(pc::DosRunCommand("exit 3"), 3 << 8) << "as system(3) reports it";
  const int file = pc::DosOpen("out.txt", pc::FileMode::Output);
  ASSERT_NE(file, 0) << pc::Dos.write_failure;
  EXPECT_TRUE(pc::DosWrite(file, "line\r\n"));
  EXPECT_FALSE(dir.Exists("out.txt")) << "written beside its name until closed";
  pc::DosClose(file);
  EXPECT_EQ(dir.Read("out.txt"), "line\r\n");
  pc::DosAttach(saved);
}
