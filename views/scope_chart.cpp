#include "views/scope_chart.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "display/block_font.h"
#include "display/main_screen.h"
#include "display/screen.h"
#include "measure/precision.h"
#include "records/colours.h"
#include "records/loop_state.h"
#include "records/reading_report.h"
#include "records/settings.h"
#include "records/view_report.h"

namespace {

constexpr int kChartMode = 8;
constexpr int kGreyScreenMode = 3;
constexpr int kScopeGateIndex = 4;


// The trace: one column per gate, x = ChartColumn + 2; a sweep is 486 columns.
constexpr int16_t kSweepColumns = 486;
constexpr int kChartLeftX = 1;
constexpr int kZeroLineY = 190;
constexpr int kStartZeroY = 180;
constexpr float kScale = 0.8f;
constexpr int32_t kReadoutFactor = 50;

// Points far above the screen are drawn at this height instead: a segment
// from the plot to either point shows the same pixels, and the line routine
// never has to walk hundreds of thousands of clipped pixels.
constexpr int kHighestDrawnY = -1000;

struct Point {
  int x;
  int y;
};

int16_t ChartColumn = 0;
int16_t SavedScans = 0;
Point PreviousPoint{0, 0};

// The count of the last gate; EdgeSum is rounded to a whole number first.
int64_t GateCount(CounterKind kind) {
  if (kind == CounterKind::Single) return std::llrint(EdgeSum);
  return EdgeCount;
}

int ClampHeight(int64_t y) { return y < kHighestDrawnY ? kHighestDrawnY : static_cast<int>(y); }

void DrawAxisTexts() {
  SetColour(kGreen);
  MoveCursor(25, 1);
  PrintText("0     1     2     3     4     5     6     7     8     9    10 ", false);
  SetColour(kGreen);
  PrintText("Time/Sec", false);

  SetColour(kLightGrey);
  MoveCursor(2, 68);
  SetColour(kGreen);
  PrintText(" Freq", true);

  static const char* const kLabels[] = {"11Kc", "10Kc", "9Kc",  "8Kc",  "7Kc",  "6Kc ",
                                        "5Kc ", "4Kc ", "3Kc ", "2Kc ", "1Kc ", "0Kc "};
  SetColour(kLightGrey);
  int row = 2;
  for (const char* label : kLabels) {
    MoveCursor(row, 64);
    PrintText(label, row != 24);
    row += 2;
  }
}

void DrawFrames() {
  DrawBox(0, 0, 638, 199, kWhite);
  DrawBox(0, 0, 492, 199, kWhite);
  DrawLine(0, 191, 490, 191, kWhite);
  for (int y = 1; y <= 191; y += 10) DrawLine(490, y, 492, y, kWhite);
}

void DrawScopeLetters() {
  // Kept between visits, so that the copy reuses its room.
  static std::string saved_text;
  saved_text = DisplayText;
  DigitX = 530;
  DigitY = 30;
  DigitColour = kLightBlue;
  for (char letter : std::string_view("SCOPE")) {
    DisplayText.assign(1, letter);
    DrawBigText();
    DigitY += 25;
  }
  DisplayText = saved_text;
}

void SetUpChart() {
  PublishView(ProgramView::Scope);
  ClearScreen();
  SetMode(kChartMode);
  if (Settings.ScreenMode == kGreyScreenMode) SetGreyPalette();
  SavedScans = Settings.Scans;
  Settings.Scans = Settings.Calibrations[kScopeGateIndex];
  DrawAxisTexts();
  DrawFrames();
  DrawScopeLetters();
  ChartColumn = 0;
}

// The start point uses the raw count, without the scale, and the colour the
// labels left set (grey).
void RunStartGate(CounterKind kind) {
  CountGate(kind);
  PreviousPoint = Point{kChartLeftX, ClampHeight(kStartZeroY - GateCount(kind))};
  PlotPixel(PreviousPoint.x, PreviousPoint.y);
  CurrentKey.clear();
}

// Cycle 486 and every 486th after it clear the plot and start at the left.
void AdvanceTrace(int64_t count) {
  ++ChartColumn;
  if (ChartColumn == kSweepColumns) {
    FillBox(1, 1, 488, 190, kBlack);
    PreviousPoint = Point{kChartLeftX, ScopeTraceY(count)};
    PlotPixel(PreviousPoint.x, PreviousPoint.y, kYellow);
    ChartColumn = 0;
  }
  const Point next{ChartColumn + 2, ScopeTraceY(count)};
  DrawLine(PreviousPoint.x, PreviousPoint.y, next.x, next.y, kYellow);
  PreviousPoint = next;
}

void ShowReadout(int64_t count) {
  const float shown = MakeScopeReadout(count);
  MoveCursor(23, 69);
  SetColour(kYellow);
  PrintText("Frequency", true);
  MoveCursor(24, 68);
  SetColour(kWhite);
  PrintText(DisplayText, false);
  PrintText("  ", false);
  ReportReading(ProgramView::Scope, static_cast<double>(count), shown);
}

}  // namespace

// v = 2 * floor(0.8 * h), h = c div 2, with the scale held in single
// precision: 16 pixels per kHz in steps of 2.
int ScopeTraceY(int64_t count) {
  const int64_t h = count / 2;
  const double product = static_cast<double>(kScale) * static_cast<double>(h);
  const int64_t v = 2 * static_cast<int64_t>(std::floor(product));
  return ClampHeight(kZeroLineY - v);
}

// A gate without edges shows " 0", the unit and five blanks; one edge gives
// h = 0 and " 0" without them.
float MakeScopeReadout(int64_t count) {
  if (count != 0) {
    const int64_t h = count / 2;
    const float shown = static_cast<float>(h * kReadoutFactor * 2);
    DisplayText = FormatSingle(shown);
    DisplayText += Settings.Unit;
    return shown;
  }
  DisplayText = " 0";
  DisplayText += Settings.Unit;
  DisplayText += "     ";
  return 0;
}

void RunScopeChart(CounterKind kind) {
  SetUpChart();
  RunStartGate(kind);
  while (CurrentKey.empty()) {
    CountGate(kind);
    const int64_t count = GateCount(kind);
    if (CurrentKey.empty()) AdvanceTrace(count);
    ShowReadout(count);
  }

  Settings.Scans = SavedScans;
  DrainKeys();
  CurrentKey.clear();
}
