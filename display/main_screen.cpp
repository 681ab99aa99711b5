#include "display/main_screen.h"

#include "display/block_font.h"
#include "display/screen.h"
#include "records/colours.h"
#include "records/settings.h"

namespace {

constexpr int kTitleColour = kLightBlue;
constexpr int kCreditColour = kLightBlue;
constexpr int kFastLabelColour = kLightRed;
constexpr int kNormalLabelColour = kGreen;
constexpr int kHelpBright = 7;
constexpr int kHelpDimmed = 8;
constexpr int kHelpKeyColour = kLightGreen;
constexpr int kHoldColour = kYellow;
constexpr int kHoldErasedColour = kLightGrey;
constexpr int kFrameDark = 1;
constexpr int kFrameLight = 9;

constexpr int kTitleX = 45;
constexpr int kTitleY = 10;
constexpr int kResultX = 60;
constexpr int kResultY = 100;

int VideoModeFor(int screen_mode) {
  switch (screen_mode) {
    case 2: return 13;
    case 4: return 8;
    default: return 7;
  }
}

void DrawTitle() {
  DigitY = kTitleY;
  DigitX = kTitleX;
  DigitColour = kTitleColour;
  DisplayText.assign(" Zentrolo " ZENTROLO_VERSION);
  DrawBigText();
}

void DrawLabels() {
  SetColour(kCreditColour);
  MoveCursor(5, 12);
  PrintText("Audio frequency counter", true);
  SetColour(Settings.FastCounting ? kFastLabelColour : kNormalLabelColour);
  MoveCursor(7, 12);
  PrintText(Settings.FastCounting ? "Fast counting" : "Normal counting", true);
}

void PrintAt(int row, int column, const char* text, bool line_end) {
  MoveCursor(row, column);
  PrintText(text, line_end);
}

void HighlightHelpKeys() {
  SetColour(kHelpKeyColour);
  PrintAt(22, 2, "SPACE", true);
  PrintAt(22, 20, "S", true);
  PrintAt(22, 32, "V", true);
  PrintAt(24, 3, "ESC", false);
  PrintAt(24, 16, "H", false);
  PrintAt(24, 27, "F1", false);
}

// Drawn after the text: printing repaints whole cells and would cut the lines.
void DrawHelpFrame() {
  DrawBox(0, 164, 315, 197, kFrameDark);
  DrawBox(1, 165, 314, 196, kFrameLight);
  DrawLine(2, 180, 313, 180, kFrameLight);
  DrawLine(2, 179, 313, 179, kFrameDark);
  DrawLine(2, 181, 313, 181, kFrameDark);
  DrawLine(142, 166, 142, 178, kFrameLight);
  DrawLine(234, 166, 234, 178, kFrameLight);
  DrawLine(107, 182, 107, 196, kFrameLight);
  DrawLine(196, 182, 196, 196, kFrameLight);
}

void DrawResultField() {
  DigitY = kResultY;
  DigitX = kResultX;
  DigitColour = Settings.Forecolor;
  DrawBox(1, DigitY - 10, 311, DigitY + 22, kFrameDark);
  DrawBox(0, DigitY - 11, 312, DigitY + 23, kFrameLight);
  FillBox(3, DigitY - 8, 309, DigitY + 20, Settings.Backcolor);
}

}  // namespace

void SetGreyPalette() {
  for (int a = kBlue; a <= kDarkGrey; ++a) SetPalette(a, kLightGrey);
  for (int a = kLightBlue; a <= kWhite; ++a) SetPalette(a, kWhite);
  SetPalette(kRed, kBlack);
}


void DrawMainScreen() {
  SetMode(VideoModeFor(Settings.ScreenMode));
  if (Settings.ScreenMode == 3) SetGreyPalette();
  ClearScreen();
  DrawTitle();
  DrawLabels();
  DrawPrecisionLine();
  DrawHelpBar(true);
  DrawResultField();
  DisplayText.assign(1, '0');
  DisplayText.append(Settings.Unit);
}

void DrawHelpBar(bool bright) {
  SetColour(bright ? kHelpBright : kHelpDimmed);
  PrintAt(22, 1, " SPACE= Precision  S = Scope   V = View", true);
  PrintAt(24, 1, "  ESC = QUIT   H = Hold   F1 = Help ", false);
  if (bright) HighlightHelpKeys();
  DrawHelpFrame();
}

void BlankDigitField() { FillBox(DigitX + 15, DigitY, DigitX + 204, DigitY + 12, Settings.Backcolor); }

void ShowHoldMarker() {
  SetColour(kHoldColour);
  PrintAt(10, 18, "HOLD", true);
}

void EraseHoldMarker() {
  SetColour(kHoldErasedColour);
  PrintAt(10, 18, "    ", true);
}

void DrawPrecisionLine() {
  SetColour(kLightGrey);
  MoveCursor(18, 10);
  PrintNumber(Settings.PrecisionHz, false);
  PrintText("Hz precision mode ", true);
}
