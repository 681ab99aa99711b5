// Reading a graphics screen back as text, cell by cell through the ROM font.
#pragma once
#include <string>

namespace fixture {

// The character of a cell (row, column from 1); '?' for a cell that holds no
// glyph. Pixels in the colour `ignore` (a frame line drawn through the cells)
// are left out.
char CellChar(int row, int column, int ignore = -1);
std::string CellText(int row, int column, int length, int ignore = -1);
// The highest colour number in the cell.
int CellColour(int row, int column, int ignore = -1);

}  // namespace fixture
