/*
 * Hooks the timer vector, speeds up PIT channel 0 and counts its ticks in one shared state record.
 * An accumulator in the handler picks the ticks that are passed to the previous handler, so that
 * one still runs at roughly its old pace. Removal slows the channel again and gives the vector
 * back.
 */
#include "records/tick_timer.h"

#include "pc/machine.h"

TickTimerState TickTimer;
void (*AlarmHook)() = nullptr;

namespace {

constexpr uint16_t kChainScale = 65535;
constexpr uint16_t kChainRounding = 1600;
// Channel 0, low byte then high byte, mode 2 (rate generator), binary.
constexpr uint8_t kPitChannel0Mode2 = 0x34;
constexpr uint8_t kSlowCountByte = 0xFF;

}  // namespace

void ResetTickTimerState() { TickTimer = TickTimerState{}; }

// Gives the share of kChainModulus added per tick, rounded up once the remainder reaches 1600.
// Divisor 119: 380800 / 65535 is 5, remainder 53125, so the step is 6.
uint16_t ComputeChainStep(uint16_t divisor) {
  uint32_t product = uint32_t{kChainModulus} * divisor;
  uint32_t step = product / kChainScale;
  if (product % kChainScale >= kChainRounding) ++step;
  return static_cast<uint16_t>(step);
}

void InstallTickTimer(uint16_t divisor) {
  if (TickTimer.installed == 1) return;
  TickTimer.installed = 1;
  // With divisor 0 the timer counts as installed, but the vector and the PIT stay untouched.
  if (divisor == 0) return;
  // The chain fields and the old vector must be set before the hook, since the first tick uses
  // them.
  TickTimer.ChainStep = ComputeChainStep(divisor);
  TickTimer.ChainSum = 0;
  TickTimer.previous_vector = pc::DosGetVector(pc::kTimerVector);
  pc::DosSetVector(pc::kTimerVector, TickHandler);
  pc::Outb(pc::kPitCommandPort, kPitChannel0Mode2);
  pc::Outb(pc::kPitChannel0Port, divisor & 0xFF);
  pc::Outb(pc::kPitChannel0Port, divisor >> 8);
}

void RemoveTickTimer() {
  if (TickTimer.installed == 0) return;
  TickTimer.installed = 0;
  if (pc::DosGetVector(pc::kTimerVector) != TickHandler) return;
  uint8_t saved = pc::Inb(pc::kPitCommandPort);
  pc::Outb(pc::kPitCommandPort, kPitChannel0Mode2);
  pc::Outb(pc::kPitChannel0Port, kSlowCountByte);
  pc::Outb(pc::kPitChannel0Port, kSlowCountByte);
  pc::Outb(pc::kPitCommandPort, saved);
  pc::DosSetVector(pc::kTimerVector, TickTimer.previous_vector);
}

// Interrupts stay off for the two-word copies, so a tick between the halves
// never yields a mixed value.
void SetTicks(int32_t value) {
  pc::Cli();
  TickTimer.tick_count = static_cast<uint32_t>(value);
  pc::Sti();
}

int32_t GetTicks() {
  pc::Cli();
  uint32_t value = TickTimer.tick_count;
  pc::Sti();
  return static_cast<int32_t>(value);
}

void SetAlarm(int32_t value) {
  pc::Cli();
  TickTimer.alarm_count = static_cast<uint32_t>(value);
  pc::Sti();
}

int32_t GetAlarm() {
  pc::Cli();
  uint32_t value = TickTimer.alarm_count;
  pc::Sti();
  return static_cast<int32_t>(value);
}

void AlarmOn() { TickTimer.alarm_enabled = 0xFF; }
void AlarmOff() { TickTimer.alarm_enabled = 0x00; }

// Runs with interrupts off. Three of every 1600 ticks (with divisor 119) go
// on to the previous handler, which acknowledges the controller itself.
void TickHandler() {
  ++TickTimer.tick_count;
  // Equality fires on a single tick; a count already passed matches only after the 32-bit counter
  // wraps.
  if (TickTimer.alarm_enabled == 0xFF && TickTimer.tick_count == TickTimer.alarm_count && AlarmHook)
    AlarmHook();
  uint16_t sum = TickTimer.ChainSum + TickTimer.ChainStep;
  if (sum > kChainModulus - 1) {
    // Keeping the excess holds the average rate: 3198 + 6 gives 3204, which leaves 4 for the next
    // round.
    TickTimer.ChainSum = sum - kChainModulus;
    if (TickTimer.previous_vector) TickTimer.previous_vector();
    return;
  }
  TickTimer.ChainSum = sum;
  pc::Outb(pc::kPicCommandPort, pc::kPicEoi);
}
