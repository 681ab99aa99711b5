// What the counter draws between gates, and what the presenter does per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench.h"
#include "records/settings.h"
#include "display/block_font.h"
#include "display/main_screen.h"
#include "measure/precision.h"
#include "pc/machine.h"

namespace {

// The main screen as the program shows it after start-up, font loaded.
void PrepareMainScreen() {
  EnterDataDirectory();
  PrepareGateMachine("tone:1000", false);
  SetStartValues();
  LoadBlockFont();
  DrawMainScreen();
}

// A reading of the main loop: the result text, then the block digits.
void BM_DrawResult(benchmark::State& state) {
  PrepareMainScreen();
  int32_t count = 997;
  for (auto _ : state) {
    MakeResultText(count);
    DrawBigText();
    count ^= 3;
  }
}
BENCHMARK(BM_DrawResult);

// One frame of the window: the adapter's memory to RGB (main thread).
void BM_PresentFrame(benchmark::State& state) {
  PrepareMainScreen();
  std::vector<uint32_t> rgb(pc::kMaxWidth * pc::kMaxHeight);
  int width = 0;
  int height = 0;
  for (auto _ : state) {
    pc::VideoRender(rgb.data(), static_cast<int>(rgb.size()), &width, &height);
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_PresentFrame);

}  // namespace
