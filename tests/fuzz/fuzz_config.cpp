// config.cfg: any bytes as the file. The reader either stops the program
// with status 1 and the tick timer removed, or leaves every checked value
// in its range; then the counter screen, a reading and the five precision
// steps are drawn with those values and the program shuts down.
#include <cstdint>
#include <string>

#include "control/config.h"
#include "records/settings.h"
#include "control/shutdown.h"
#include "display/block_font.h"
#include "display/main_screen.h"
#include "host/inputs/sources.h"
#include "measure/hamcomm.h"
#include "measure/precision.h"
#include "records/tick_timer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckRanges() {
  FUZZ_CHECK(Settings.Forecolor >= 1 && Settings.Forecolor <= 15);
  FUZZ_CHECK(Settings.Backcolor >= 0 && Settings.Backcolor <= 15);
  for (int16_t gate : Settings.Calibrations) FUZZ_CHECK(gate >= 10 && gate <= 32100);
  FUZZ_CHECK(Settings.Offset >= -1000.0f && Settings.Offset <= 1000.0f && Settings.Offset != 0.0f);
  FUZZ_CHECK(Settings.HzOffset >= -1000 && Settings.HzOffset <= 10000);
  FUZZ_CHECK(Settings.ScreenMode >= 1 && Settings.ScreenMode <= 4);
  FUZZ_CHECK(!Settings.Unit.empty() && Settings.Unit[0] == ' ');
  FUZZ_CHECK(Settings.Scans == Settings.Calibrations[0]);
}

void UseSettings() {
  LoadBlockFont();
  SwitchInterfaceOn();
  DrawMainScreen();
  for (int32_t count : {0, 1, 997, 32767, 2000000000}) {
    MakeResultText(count);
    DrawBigText();
    MakeResultTextSingle(static_cast<float>(count));
    DrawBigText();
  }
  for (int step = 0; step < 5; ++step) ChangePrecisionStep();
  ShutDown();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::CopyShippedFile("font.dat");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InWorkDir here;
  fuzz::FreshRun();
  fuzz::WriteFile("config.cfg", data, size);
  RemoveTickTimer();
  SetTicks(0);
  InstallTickTimer(kTickDivisor);
  const int stopped = fuzz::RunUntilEnd(LoadSettings);
  if (stopped != -1) {
    FUZZ_CHECK(stopped == 1);
    FUZZ_CHECK(TickTimer.installed == 0);
    FUZZ_CHECK(pc::Uart.mcr == 0);
    return 0;
  }
  FUZZ_CHECK(pc::DosFreeFile() == 1);
  CheckRanges();
  std::string error;
  const std::unique_ptr<Input> tone = MakeSource(ParseInput("tone:1000"), {}, &error);
  pc::SetHamCommSource(tone->Lines());
  const bool plugged = pc::PlugHamComm(Settings.PortBase);
  FUZZ_CHECK(fuzz::RunUntilEnd(UseSettings) == 0);
  FUZZ_CHECK(TickTimer.installed == 0);
  if (plugged) FUZZ_CHECK(pc::Uart.mcr == 0);
  return 0;
}
