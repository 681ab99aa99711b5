#include "control/main_program.h"

#include "control/config.h"
#include "control/shutdown.h"
#include "display/block_font.h"
#include "display/main_screen.h"
#include "display/screen.h"
#include "measure/hamcomm.h"
#include "measure/precision.h"
#include "pc/machine.h"
#include "records/loop_state.h"
#include "records/run_report.h"
#include "records/settings.h"
#include "records/tick_timer.h"
#include "records/view_report.h"
#include "views/scope_chart.h"
#include "views/signal_view.h"
#include "views/test_mode.h"

namespace {

enum class Restart { A, B };

bool KeyIs(char upper_case_letter) {
  return CurrentKey.size() == 1 && (CurrentKey[0] & ~0x20) == upper_case_letter;
}
bool KeyIsEsc() { return CurrentKey.size() == 1 && CurrentKey[0] == kKeyEsc; }
bool KeyIsHelp() { return CurrentKey == "?" || IsF1(CurrentKey); }

double CycleCount(CounterKind kind) { return kind == CounterKind::Single ? EdgeSum : EdgeCount; }

bool CountChanged(CounterKind kind) {
  return kind == CounterKind::Single ? LastSum != EdgeSum : LastCount != EdgeCount;
}

void StartUp() {
  RemoveTickTimer();
  SetTicks(0);
  InstallTickTimer(kTickDivisor);
  LoadBlockFont();
  LoadSettings();
  // The interface is wired to the configured port.
  pc::PlugHamComm(Settings.PortBase);
}

// The held reading is the one drawn a cycle before the latest; any key ends
// the hold, ESC included, and is discarded.
void Hold(CounterKind kind) {
  PublishView(ProgramView::Hold);
  ReadKey();
  DisplayText = LastText;
  BlankDigitField();
  DrawBigText();
  if (ReadingObserver)
    ReadingObserver(ReadingReport{ProgramView::Hold, CycleCount(kind), 0, &DisplayText, true, Settings.PrecisionHz, LastGate});
  std::string key;
  ReadKey(key);
  while (key.empty()) {
    ShowHoldMarker();
    PaceDelay();
    ReadKey(key);
  }
  EraseHoldMarker();
  ReadKey();
  PublishView(ProgramView::Counter);
}

void RunHelp() {
  SwitchInterfaceOff();
  RemoveTickTimer();
  SetMode(0);
  PublishView(ProgramView::Manual);
  RunExternal("manual");
  SetTicks(0);
  InstallTickTimer(kTickDivisor);
}

void DrawResult(CounterKind kind) {
  LastText = DisplayText;
  const float shown = kind == CounterKind::Single ? MakeResultTextSingle(EdgeSum) : MakeResultText(EdgeCount);
  DrawBigText();
  ReportReading(ProgramView::Counter, CycleCount(kind), shown);
  PaceDelay();
  if (kind == CounterKind::Single)
    LastSum = EdgeSum;
  else
    LastCount = EdgeCount;
}

// One counting loop; returns the restart point to go to.
Restart CountingLoop(CounterKind kind) {
  const bool fast = kind == CounterKind::Single;
  PublishView(ProgramView::Counter);
  for (;;) {
    if (KeyIsEsc()) ShutDown();
    CountGate(kind);
    if (KeyIs('H')) Hold(kind);
    if (CountChanged(kind)) BlankDigitField();
    if (KeyIs('V')) {
      RunSignalView();
      PublishView(ProgramView::Counter);
      DrainKeys();
    } else if (KeyIs('S')) {
      RunScopeChart(kind);
      if (!fast) DrainKeys();
      return Restart::B;
    } else if (!fast && KeyIsHelp()) {
      RunHelp();
      return Restart::A;
    } else if (CurrentKey == " ") {
      ChangePrecisionStep();
    }
    DrawResult(kind);
  }
}

Restart ChooseModeAndRun() {
  RunReport.Measuring = true;
  if (Settings.FastCounting) return CountingLoop(CounterKind::Single);
  if (TestModeRequested()) {
    PublishView(ProgramView::Test);
    RunTestMode();
    ShutDown();
  }
  return CountingLoop(CounterKind::Integer);
}

}  // namespace

void ResetProgramState() {
  ClearSettings();
  ClearLoopState();
  ResetTickTimerState();
  ResetTrace();
  for (auto& line : BlockFont) line.clear();
  DisplayText.clear();
  DisplayText.reserve(96);
  DigitX = 0;
  DigitY = 0;
  DigitColour = 0;
  ResetScreenServices();
  ClearRunReport();
}

void ZentroloMain() {
  PublishView(ProgramView::Starting);
  StartUp();
  Restart point = Restart::A;
  for (;;) {
    if (point == Restart::A) SwitchInterfaceOn();
    DrawMainScreen();
    point = ChooseModeAndRun();
  }
}
