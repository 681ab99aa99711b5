// Screen, keyboard, speaker and command services that everything draws with.
#pragma once
#include <cstdint>
#include <string>

#include "pc/keyboard.h"

// ESC as ReadKey gives it.
constexpr char kKeyEsc = static_cast<char>(pc::kEscKey.ch);

// The text cursor (row and column from 1) and the colours of later text.
struct ScreenRecord {
  int row = 1;
  int column = 1;
  int foreground = 7;
  int background = 0;
};
extern ScreenRecord Screen;

// Cursor home, light grey on black (the state at power-on).
void ResetScreenServices();

void SetMode(int mode);
void SetPalette(int attribute, int colour);
void ClearScreen();
void SetColour(int foreground);
void SetColour(int foreground, int background);
void MoveCursor(int row, int column);
void PrintText(const std::string& text, bool line_end);
// The same for a literal, which then needs no string built for it.
void PrintText(const char* text, bool line_end);
// A sign place (blank or "-"), the digits and one trailing blank.
void PrintNumber(int64_t value, bool line_end);
void DrawLine(int x1, int y1, int x2, int y2, int colour);
void DrawBox(int x1, int y1, int x2, int y2, int colour);
void FillBox(int x1, int y1, int x2, int y2, int colour);
void PlotPixel(int x, int y);
void PlotPixel(int x, int y, int colour);
void ErasePixel(int x, int y);
// Never waits: "", one character, or NUL followed by the scan code.
void ReadKey(std::string& key);
std::string ReadKey();
void DrainKeys();
void Beep();
void RunExternal(const std::string& command);
// The text screen is switched to 80 columns (it has 80 already here).
void TextWidth80();

bool IsF1(const std::string& key);
bool IsPageUp(const std::string& key);
bool IsPageDown(const std::string& key);
