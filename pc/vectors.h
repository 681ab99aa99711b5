// Interrupt vectors and the BIOS timer handler on vector 8.
#pragma once
#include <cstdint>

namespace pc {

using Isr = void (*)();
constexpr int kTimerVector = 8;

void VectorsReset();
// DOS services 25h and 35h.
void DosSetVector(int number, Isr handler);
Isr DosGetVector(int number);

// BIOS time of day (0040:006C): counts the ticks that reach the BIOS handler.
extern uint32_t BiosTimeOfDay;
void BiosTimerHandler();

}  // namespace pc
