// font.dat: any bytes as the file. The loader either stops the program with
// status 1 and the tick timer removed, or fills the 224 glyph lines; every
// character code is then drawn, also where it falls off the screen.
#include <cstdint>

#include "display/block_font.h"
#include "display/screen.h"
#include "records/tick_timer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void DrawEveryCode() {
  SetMode(8);
  DigitColour = 14;
  for (int16_t y : {int16_t{-20}, int16_t{10}, int16_t{100}, int16_t{195}}) {
    DigitY = y;
    DigitX = 60;
    DisplayText.clear();
    for (int code = 1; code < 256; ++code) DisplayText.push_back(static_cast<char>(code));
    DrawBigText();
    for (int code = 1; code < 256; code += 17) {
      DisplayText.assign(1, static_cast<char>(code));
      DigitX = 530;
      DrawBigText();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InWorkDir here;
  fuzz::FreshRun();
  fuzz::WriteFile("font.dat", data, size);
  RemoveTickTimer();
  SetTicks(0);
  InstallTickTimer(kTickDivisor);
  const int stopped = fuzz::RunUntilEnd(LoadBlockFont);
  FUZZ_CHECK(pc::DosFreeFile() == 1);
  if (stopped != -1) {
    FUZZ_CHECK(stopped == 1);
    FUZZ_CHECK(TickTimer.installed == 0);
    return 0;
  }
  DrawEveryCode();
  return 0;
}
