// The whole virtual PC: a fresh machine for each run.
#pragma once
#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/pit.h"
#include "pc/speaker.h"
#include "pc/uart.h"
#include "pc/vectors.h"
#include "pc/video.h"

namespace pc {

// Power on: every device at its reset state, the BIOS handler on vector 8,
// the PIT at 18.2 Hz, the virtual clock at 0.
void MachineReset();

}  // namespace pc
