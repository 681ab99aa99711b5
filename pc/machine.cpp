#include "pc/machine.h"

namespace pc {

void MachineReset() {
  ClockUseVirtual(kDefaultPortCostNs);
  Cpu.interrupts_enabled = true;
  Cpu.abort_status.store(0);
  Cpu.host_event = nullptr;
  Cpu.next_host_event_ns = kNever;
  BusReset();
  UartReset();
  VectorsReset();
  PitReset();
  VideoReset();
  KeyboardReset();
  SpeakerReset();
  DosReset();
  RecomputeNextEvent();
}

}  // namespace pc
