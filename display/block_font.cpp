#include "display/block_font.h"

#include "display/screen.h"
#include "display/stop.h"
#include "pc/clock.h"
#include "pc/dos.h"

std::string BlockFont[kBlockFontLines];

namespace {

constexpr int kFirstCode = 32;
constexpr int kCellsPerLine = 56;
constexpr int kRowsPerColumn = 7;
constexpr int kCellPitch = 2;
constexpr int kCharacterPitch = 16;
constexpr uint8_t kSetCell = 219;
constexpr int kCarriageReturn = '\r';
constexpr int kLineFeed = '\n';
// Only the first 56 characters of a glyph line matter; the rest of a longer
// line is read past but not kept, so a huge line costs no memory.
constexpr size_t kLineKeep = 1024;
// A line ends here even without a line end, so that a file that never ends
// one (a link to /dev/zero) cannot hold the start-up for ever.
constexpr size_t kMaxLineBytes = size_t{1} << 20;

// A line ends at CR LF, a bare CR or a bare LF; false when the file has
// ended before the line began.
bool ReadGlyphLine(int file, std::string& line) {
  line.clear();
  if (pc::DosEof(file)) return false;
  for (size_t taken = 0; taken < kMaxLineBytes; ++taken) {
    const int byte = pc::DosReadByte(file);
    if (byte < 0 || byte == kLineFeed) return true;
    if (byte == kCarriageReturn) {
      if (pc::DosPeekByte(file) == kLineFeed) pc::DosReadByte(file);
      return true;
    }
    if (line.size() < kLineKeep) line.push_back(static_cast<char>(byte));
  }
  return true;
}

// Shift of the whole text by its length, so that short readings sit nearer
// the middle of the field.
int ShiftForLength(size_t n) {
  if (n <= 6) return 30;
  if (n <= 8) return 10;
  if (n <= 10) return 0;
  return -15;
}

uint8_t UpperCase(uint8_t code) { return code >= 'a' && code <= 'z' ? code - ('a' - 'A') : code; }

void DrawGlyph(const std::string& line, int left) {
  const size_t cells = line.size() < kCellsPerLine ? line.size() : kCellsPerLine;
  for (size_t c = 0; c < cells; ++c) {
    if (static_cast<uint8_t>(line[c]) != kSetCell) continue;
    const int column = static_cast<int>(c) / kRowsPerColumn;
    const int row = kRowsPerColumn - 1 - static_cast<int>(c) % kRowsPerColumn;
    PlotPixel(left + kCellPitch * column, DigitY + kCellPitch * row, DigitColour);
  }
}

}  // namespace

void LoadBlockFont() {
  const int file = pc::DosOpen("font.dat", pc::FileMode::Input);
  if (file == 0) StopWithReport(StopReason::FileNotFound);
  for (auto& line : BlockFont) {
    if (!ReadGlyphLine(file, line)) {
      pc::DosClose(file);
      StopWithReport(StopReason::PastEndOfFile);
    }
  }
  pc::DosClose(file);
}

void DrawBigText() {
  pc::ClockSpend(pc::kCallCostNs);
  const size_t n = DisplayText.size();
  const int shift = ShiftForLength(n);
  for (size_t i = 1; i <= n; ++i) {
    const uint8_t code = UpperCase(static_cast<uint8_t>(DisplayText[i - 1]));
    // The table starts at the blank; control codes take their place but show nothing.
    if (code < kFirstCode) continue;
    DrawGlyph(BlockFont[code - kFirstCode], DigitX + shift + kCharacterPitch * static_cast<int>(i));
  }
}
