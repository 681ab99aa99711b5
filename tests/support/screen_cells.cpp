#include "tests/support/screen_cells.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pc/video.h"

namespace fixture {

namespace {
int CellPixel(int row, int column, int x, int y) { return pc::VideoGetPixel(8 * (column - 1) + x, 8 * (row - 1) + y); }
}  // namespace

char CellChar(int row, int column, int ignore) {
  uint8_t bits[8] = {};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int colour = CellPixel(row, column, x, y);
      if (colour != 0 && colour != ignore) bits[y] |= 0x80 >> x;
    }
  for (int code = 32; code < 127; ++code)
    if (std::memcmp(pc::RomGlyph(code), bits, 8) == 0) return static_cast<char>(code);
  return '?';
}

std::string CellText(int row, int column, int length, int ignore) {
  std::string text;
  for (int i = 0; i < length; ++i) text += CellChar(row, column + i, ignore);
  return text;
}

int CellColour(int row, int column, int ignore) {
  int colour = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int c = CellPixel(row, column, x, y);
      if (c != ignore) colour = std::max(colour, c);
    }
  return colour;
}

}  // namespace fixture
