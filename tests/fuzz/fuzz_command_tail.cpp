// The command tail: any bytes as the words after the program's name, with
// the shipped config.cfg and font.dat. The start-up, the keyword check of
// the test mode (and the test mode on whatever address it reads) and the
// shut-down with whatever keyword the tail holds all run to the end; the
// address text is also read as a number on its own.
#include <cmath>
#include <cstdint>
#include <string>

#include "control/config.h"
#include "records/settings.h"
#include "control/shutdown.h"
#include "display/block_font.h"
#include "display/main_screen.h"
#include "host/inputs/sources.h"
#include "measure/hamcomm.h"
#include "records/tick_timer.h"
#include "records/number_text.h"
#include "views/test_mode.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool plugged = false;
// Where the interface was last switched on before the end, and the keyword.
uint16_t control_register = 0;
std::string command_word;

void NoteEnd() {
  control_register = Settings.PTTadres;
  command_word = Settings.CommandWord;
}

void StartUpAndChoose() {
  RemoveTickTimer();
  SetTicks(0);
  InstallTickTimer(kTickDivisor);
  LoadBlockFont();
  LoadSettings();
  std::string error;
  const std::unique_ptr<Input> tone = MakeSource(ParseInput("tone:1000"), {}, &error);
  pc::SetHamCommSource(tone->Lines());
  plugged = pc::PlugHamComm(Settings.PortBase);
  SwitchInterfaceOn();
  DrawMainScreen();
  if (!Settings.FastCounting && TestModeRequested()) {
    // A value above 0 rounds to the base, halves to even: ".5" gives 0.
    FUZZ_CHECK(!TestMode.AddressGiven || Settings.PortBase <= 32767);
    FUZZ_CHECK(Settings.PTTadres == static_cast<uint16_t>(Settings.PortBase + 4));
    NoteEnd();
    RunTestMode();
  }
  NoteEnd();
  ShutDown();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::CopyShippedFile("font.dat");
  fuzz::CopyShippedFile("config.cfg");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InWorkDir here;
  const std::string tail(reinterpret_cast<const char*>(data), size);
  const double value = ReadNumberText(tail);
  FUZZ_CHECK(!std::isnan(value));

  fuzz::FreshRun();
  pc::Dos.command_tail = tail;
  plugged = false;
  FUZZ_CHECK(fuzz::RunUntilEnd(StartUpAndChoose) == 0);
  FUZZ_CHECK(TickTimer.installed == 0);
  if (plugged && command_word != "NOHAMOFF" && control_register == pc::Uart.base + pc::kUartMcr)
    FUZZ_CHECK(pc::Uart.mcr == 0);
  return 0;
}
