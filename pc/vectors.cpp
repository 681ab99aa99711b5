#include "pc/vectors.h"

#include "pc/bus.h"
#include "pc/pit.h"

namespace pc {

namespace {
Isr vector_table[256];
}

uint32_t BiosTimeOfDay = 0;

void VectorsReset() {
  for (auto& v : vector_table) v = nullptr;
  BiosTimeOfDay = 0;
  vector_table[kTimerVector] = BiosTimerHandler;
}

void DosSetVector(int number, Isr handler) { vector_table[number & 0xFF] = handler; }

Isr DosGetVector(int number) { return vector_table[number & 0xFF]; }

void BiosTimerHandler() {
  ++BiosTimeOfDay;
  Outb(kPicCommandPort, kPicEoi);
}

}  // namespace pc
