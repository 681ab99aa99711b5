#include "pc/machine.h"

namespace pc {

void MachineReset() {
  ClockUseVirtual(kDefaultPortCostNs);
  Cpu.interrupts_enabled = true;
  Cpu.abort_status.store(0);
  Cpu.host_event = nullptr;
  Cpu.next_host_event_ns = kNever;
  Cpu.cli_ns = Cpu.sti_ns = INT64_MIN;
  Cpu.tick_reads_in_a_row = 0;
  Cpu.take_steady_reads = true;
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
