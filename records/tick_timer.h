// The fast tick timer: PIT channel 0 at 1 193 181.8 / divisor Hz on vector 8,
// a 32-bit tick count, and the BIOS handler kept at close to its own rate.
#pragma once
#include <cstdint>

constexpr uint16_t kTickDivisor = 119;
constexpr uint16_t kChainModulus = 3200;

struct TickTimerState {
  void (*previous_vector)();
  uint16_t installed;
  uint32_t tick_count;
  uint16_t ChainSum;
  uint16_t ChainStep;
  uint32_t alarm_count;
  uint8_t alarm_enabled;
};
extern TickTimerState TickTimer;

void InstallTickTimer(uint16_t divisor);
void RemoveTickTimer();
void SetTicks(int32_t value);
int32_t GetTicks();
void SetAlarm(int32_t value);
int32_t GetAlarm();
void AlarmOn();
void AlarmOff();
void TickHandler();
uint16_t ComputeChainStep(uint16_t divisor);
// Runs when the alarm fires; the program binds none.
extern void (*AlarmHook)();
void ResetTickTimerState();
