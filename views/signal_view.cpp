#include "views/signal_view.h"

#include "display/block_font.h"
#include "display/main_screen.h"
#include "display/screen.h"
#include "measure/precision.h"
#include "pc/machine.h"
#include "records/colours.h"
#include "records/loop_state.h"
#include "records/settings.h"
#include "records/view_report.h"

int16_t TraceSamples[kTraceColumns];
int16_t TraceIndex = 0;
int32_t Sync = 0;

namespace {

constexpr int kTraceColour = kWhite;
constexpr int kTraceLeftX = 10;

constexpr int32_t kSyncStepLimit = 10000;
constexpr int32_t kSyncPageStep = 10;
// One delay pass (a store, an increment and a compare of a counter in
// memory) takes as long as on the PCs this view was made for, under either
// clock: about 100 ns. A sample without delay costs about a microsecond of
// status read, so Sync 100 spreads a sweep of 290 samples over some 3 ms,
// three periods of a 1 kHz tone.
constexpr int64_t kDelayPassNs = 100;

void FillField() { FillBox(3, DigitY - 8, 309, DigitY + 20, Settings.Backcolor); }

// No key, or one of the four keys that adjust Sync.
bool KeepsViewOpen(const std::string& key) {
  return key.empty() || key == "+" || key == "-" || IsPageUp(key) || IsPageDown(key);
}

void PrintSyncValue() {
  PublishView(ProgramView::Signal, Sync);
  MoveCursor(20, 15);
  PrintText("Sync =", false);
  PrintNumber(Sync, false);
  PrintText(" ", true);
}

// An empty counted loop; the volatile counter is stored and compared on every
// pass, so the build cannot drop it, and each pass ends no earlier than its
// share of machine time.
void SyncDelay() {
  const int32_t bound = static_cast<int16_t>(Sync & 0xFFFF);
  const int64_t start_ns = pc::ClockForCall();
  volatile int32_t pass = 1;
  while (pass <= bound) {
    pc::ClockRunTo(start_ns + pass * kDelayPassNs);
    pass = pass + 1;
  }
}

// The field cleared, the help panel dimmed, the view title and the Sync line.
void EnterView() {
  Sync = 0;
  PublishView(ProgramView::Signal, Sync);
  DrawHelpBar(false);
  DrainKeys();
  FillField();
  SetColour(kLightGrey);
  MoveCursor(18, 11);
  PrintText(" View HamComm Signal    ", true);
  MoveCursor(20, 12);
  PrintText("-  Sync =", false);
  PrintNumber(Sync, false);
  PrintText("    + ", true);
  SetColour(kLightGreen);
  MoveCursor(20, 12);
  PrintText("-", true);
  MoveCursor(20, 28);
  PrintText("+", true);
  SetColour(kLightGrey);
  CurrentKey.clear();
}

void LeaveView() {
  CurrentKey.clear();
  FillField();
  DrawPrecisionLine();
  MoveCursor(20, 10);
  PrintText("                   ", true);
  DrawHelpBar(true);
}

}  // namespace

void ResetTrace() {
  for (int16_t& sample : TraceSamples) sample = 0;
  TraceIndex = 0;
}

// Levels 1 to 15 from the status byte; 2, 3 and 4 never occur.
int TraceLevel(uint8_t status) {
  int level = status % 36;
  if (level > 15) level = 15;
  if (level < 5) level = 1;
  return level;
}

// The point drawn at this column one sweep earlier is erased before the new
// sample replaces it.
void StepTrace(int erase_colour) {
  const int16_t i = TraceIndex;
  const int x = i + kTraceLeftX;
  PlotPixel(x, TraceSamples[i] + DigitY - 3, erase_colour);
  TraceSamples[i] = static_cast<int16_t>(TraceLevel(pc::Inb(Settings.HamcomAddress)));
  PlotPixel(x, TraceSamples[i] + DigitY - 3, kTraceColour);
  TraceIndex = static_cast<int16_t>((i + 1) % kTraceColumns);
}

// The key of the previous cycle; at most one of the four tests applies.
void AdjustSync() {
  bool changed = true;
  if (CurrentKey == "+" && Sync < kSyncStepLimit) {
    Sync += 1;
  } else if (IsPageUp(CurrentKey) && Sync < kSyncStepLimit) {
    Sync += kSyncPageStep;
  } else if (CurrentKey == "-" && Sync > 0) {
    Sync -= 1;
  } else if (IsPageDown(CurrentKey) && Sync > kSyncPageStep) {
    Sync -= kSyncPageStep;
  } else {
    changed = false;
  }
  if (changed) PrintSyncValue();
  CurrentKey.clear();
  if (Sync != 0) SyncDelay();
}

void RunSignalView() {
  EnterView();
  while (KeepsViewOpen(CurrentKey)) {
    AdjustSync();
    ReadKey(CurrentKey);
    StepTrace(Settings.Backcolor);
  }
  LeaveView();
}
