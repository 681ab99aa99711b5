/*
 * Turns the program's text, drawing, key and sound calls into calls of the pc layer. Text calls
 * share the Screen record: they print at its cursor, advance it and take its colours, so
 * MoveCursor and SetColour must come before the print they are meant for. Rows and columns count
 * from 1 here and from 0 in the video layer; PrintChars makes the shift. Lines are walked pixel by
 * pixel here, while boxes and single pixels are passed straight on. ReadKey also offers the frame
 * and checks events, so a loop waiting for a key does both on each turn.
 */
#include "display/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/speaker.h"
#include "pc/video.h"

ScreenRecord Screen;

namespace {

constexpr int kLastRow = pc::kTextRows;
constexpr int kCellPixels = 8;
// Lines whose ends lie this far beyond the screen are clipped before they are
// walked, so a wild coordinate never costs a long loop.
constexpr int kLineReach = 4096;

// A graphics screen 320 pixels wide has 320 / 8 = 40 columns.
int ColumnsOnScreen() { return pc::VideoIsText() ? pc::kTextColumns : pc::Video.width / kCellPixels; }

void EndLine() {
  Screen.column = 1;
  if (Screen.row < kLastRow) {
    ++Screen.row;
    return;
  }
  // Only the text screen scrolls; a graphics screen keeps the cursor on the
  // last row and lets the next text overwrite it.
  Screen.row = kLastRow;
  if (pc::VideoIsText()) pc::VideoScrollText();
}

void PrintChars(const char* text, size_t length, bool line_end) {
  // On a graphics screen the background colour is ignored and cells are painted on colour 0.
  const int background = pc::VideoIsText() ? Screen.background : 0;
  const int columns = ColumnsOnScreen();
  for (size_t i = 0; i < length; ++i) {
    // Characters outside the line are dropped, not wrapped, but still advance the column, so text
    // that starts left of column 1 enters at the right place.
    if (Screen.column >= 1 && Screen.column <= columns)
      pc::VideoPutCell(Screen.row - 1, Screen.column - 1, static_cast<uint8_t>(text[i]), Screen.foreground,
                       background);
    ++Screen.column;
  }
  if (line_end) EndLine();
}

// Bresenham's algorithm for all directions, both ends included; dy is kept negative so that one
// error term serves both axes. From (0,0) to (2,1) the error starts at 2 - 1 = 1 and the pixels
// are (0,0), (1,1) and (2,1).
void WalkLine(int x1, int y1, int x2, int y2, int colour) {
  const int dx = std::abs(x2 - x1);
  const int dy = -std::abs(y2 - y1);
  const int step_x = x1 < x2 ? 1 : -1;
  const int step_y = y1 < y2 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    pc::VideoPutPixel(x1, y1, colour);
    if (x1 == x2 && y1 == y2) return;
    // Taken once for both tests, so that one turn can step x and y together; the second test must
    // not see the error the first has changed.
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x1 += step_x;
    }
    if (twice <= dx) {
      error += dx;
      y1 += step_y;
    }
  }
}

bool Within(int v, int limit) { return v >= -kLineReach && v <= limit + kLineReach; }

// Cuts the segment to the screen with a margin of one pixel (Liang-Barsky);
// false when nothing of it is on the screen.
bool ClipLine(double& x1, double& y1, double& x2, double& y2) {
  const double left = -1, top = -1, right = pc::Video.width, bottom = pc::Video.height;
  const double dx = x2 - x1, dy = y2 - y1;
  // One entry each for left, right, top and bottom: p is negative where the line heads inward
  // across that edge, and q is negative where the start lies outside it. At width 320, a level
  // line from x = -10000 to 10000 enters at 9999 / 20000 and leaves at 10320 / 20000, which cuts
  // it to -1 and 320.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - left, right - x1, y1 - top, bottom - y1};
  double enter = 0, leave = 1;
  for (int k = 0; k < 4; ++k) {
    // Parallel to this edge: either wholly outside it, or not limited by it.
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0)
      enter = std::max(enter, t);
    else
      leave = std::min(leave, t);
  }
  if (enter > leave) return false;
  // Both new ends are computed from the old start, which the next lines overwrite.
  const double ox = x1, oy = y1;
  x1 = ox + enter * dx;
  y1 = oy + enter * dy;
  x2 = ox + leave * dx;
  y2 = oy + leave * dy;
  return true;
}

}  // namespace

void ResetScreenServices() { Screen = ScreenRecord{}; }

void SetMode(int mode) {
  pc::VideoSetMode(mode);
  Screen.row = 1;
  Screen.column = 1;
}

void SetPalette(int attribute, int colour) { pc::VideoSetPalette(attribute, colour); }

// Text cells are blanked on background 0, whatever Screen.background holds; the colours for later
// text stay as they are.
void ClearScreen() {
  if (pc::VideoIsText()) {
    for (int row = 0; row < pc::kTextRows; ++row)
      for (int column = 0; column < pc::kTextColumns; ++column)
        pc::VideoPutCell(row, column, ' ', Screen.foreground, 0);
  } else {
    pc::VideoFill(0, 0, pc::Video.width - 1, pc::Video.height - 1, 0);
  }
  Screen.row = 1;
  Screen.column = 1;
}

void SetColour(int foreground) { Screen.foreground = foreground & 15; }

void SetColour(int foreground, int background) {
  Screen.foreground = foreground & 15;
  Screen.background = background & 15;
}

void MoveCursor(int row, int column) {
  Screen.row = row;
  Screen.column = column;
}

void PrintText(const std::string& text, bool line_end) { PrintChars(text.data(), text.size(), line_end); }

void PrintText(const char* text, bool line_end) { PrintChars(text, std::strlen(text), line_end); }

void PrintNumber(int64_t value, bool line_end) {
  char buffer[24];
  int end = sizeof buffer;
  buffer[--end] = ' ';
  // Negating as unsigned also gives the right magnitude for the lowest int64_t, whose positive
  // value does not fit the signed type.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Digits are filled in from the back; testing at the end gives 0 its one digit, so 0 prints as "
  // 0 " and -42 as "-42 ".
  do {
    buffer[--end] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  buffer[--end] = value < 0 ? '-' : ' ';
  PrintChars(buffer + end, sizeof buffer - end, line_end);
}

void DrawLine(int x1, int y1, int x2, int y2, int colour) {
  pc::ClockSpend(pc::kCallCostNs);
  if (pc::VideoIsText()) return;
  const int w = pc::Video.width, h = pc::Video.height;
  // Near ends are walked as given: clipping rounds the new ends, which can shift pixels along the
  // line.
  if (Within(x1, w) && Within(x2, w) && Within(y1, h) && Within(y2, h)) {
    WalkLine(x1, y1, x2, y2, colour);
    return;
  }
  double ax = x1, ay = y1, bx = x2, by = y2;
  if (!ClipLine(ax, ay, bx, by)) return;
  WalkLine(static_cast<int>(std::lround(ax)), static_cast<int>(std::lround(ay)), static_cast<int>(std::lround(bx)),
           static_cast<int>(std::lround(by)), colour);
}

void DrawBox(int x1, int y1, int x2, int y2, int colour) {
  pc::VideoFill(x1, y1, x2, y1, colour);
  pc::VideoFill(x1, y2, x2, y2, colour);
  pc::VideoFill(x1, y1, x1, y2, colour);
  pc::VideoFill(x2, y1, x2, y2, colour);
}

void FillBox(int x1, int y1, int x2, int y2, int colour) { pc::VideoFill(x1, y1, x2, y2, colour); }

void PlotPixel(int x, int y) { pc::VideoPutPixel(x, y, Screen.foreground); }

void PlotPixel(int x, int y, int colour) { pc::VideoPutPixel(x, y, colour); }

void ErasePixel(int x, int y) { pc::VideoPutPixel(x, y, 0); }

// The program looks at the keyboard when it has drawn what it meant to: the
// screen as it stands is a finished frame for the presenter.
void ReadKey(std::string& key) {
  pc::VideoOffer();
  pc::CheckEvents(pc::ClockForCall());
  pc::KeyPress press;
  if (!pc::KeyboardPop(&press)) {
    key.clear();
    return;
  }
  if (press.ch != 0) {
    key.assign(1, static_cast<char>(press.ch));
    return;
  }
  // Assigned by count, because a "\0" literal would give an empty string, which callers take for
  // no key.
  key.assign(1, '\0');
  key.push_back(static_cast<char>(press.scan));
}

std::string ReadKey() {
  std::string key;
  ReadKey(key);
  return key;
}

void DrainKeys() {
  std::string key;
  do ReadKey(key);
  while (!key.empty());
}

void Beep() { pc::SpeakerBeep(); }

void RunExternal(const std::string& command) { pc::DosRunCommand(command); }

void TextWidth80() {}

namespace {
// The length test keeps a plain one-byte character with the same code from matching.
bool IsExtended(const std::string& key, uint8_t scan) {
  return key.size() == 2 && key[0] == '\0' && static_cast<uint8_t>(key[1]) == scan;
}
}  // namespace

bool IsF1(const std::string& key) { return IsExtended(key, pc::kF1Key.scan); }
bool IsPageUp(const std::string& key) { return IsExtended(key, pc::kPageUpKey.scan); }
bool IsPageDown(const std::string& key) { return IsExtended(key, pc::kPageDownKey.scan); }
