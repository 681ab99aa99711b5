#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "display/screen.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture::FreshMachine(); }
};

int Pixel(int x, int y) { return pc::VideoGetPixel(x, y); }

// The cell (row, column from 1) shows ch in fg with every other pixel 0.
::testing::AssertionResult CellShows(int row, int column, uint8_t ch, int fg) {
  const uint8_t* glyph = pc::RomGlyph(ch);
  for (int dy = 0; dy < 8; ++dy)
    for (int dx = 0; dx < 8; ++dx) {
      int want = (glyph[dy] & (0x80 >> dx)) ? fg : 0;
      int got = Pixel(8 * (column - 1) + dx, 8 * (row - 1) + dy);
      if (got != want)
        return ::testing::AssertionFailure()
               << "cell " << row << "," << column << " pixel " << dx << "," << dy << " is " << got << ", want " << want;
    }
  return ::testing::AssertionSuccess();
}

int CountPixels(int colour) {
  int n = 0;
  for (int y = 0; y < pc::Video.height; ++y)
    for (int x = 0; x < pc::Video.width; ++x) n += Pixel(x, y) == colour;
  return n;
}

std::string TextRow(int row) {
  std::string text;
  for (int column = 0; column < pc::kTextColumns; ++column) text += static_cast<char>(pc::VideoCellChar(row - 1, column));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool GlyphIsBlank(uint8_t code) {
  const uint8_t* glyph = pc::RomGlyph(code);
  for (int dy = 0; dy < 8; ++dy)
    if (glyph[dy] != 0) return false;
  return true;
}

TEST(RomFontTest, EveryPrintableCodeIsDrawnAndControlCodesAreBlank) {
  for (int code = 33; code <= 126; ++code) EXPECT_FALSE(GlyphIsBlank(static_cast<uint8_t>(code))) << code;
  for (int code : {0, 7, 31, 32, 127, 255}) EXPECT_TRUE(GlyphIsBlank(static_cast<uint8_t>(code))) << code;
  EXPECT_EQ(pc::RomGlyph(219)[0], 0xFF) << "the full block";
}

TEST_F(ScreenTest, SetModeBlanksTheScreenAndHomesTheCursor) {
  SetMode(7);
  MoveCursor(9, 9);
  FillBox(0, 0, 319, 199, 5);
  SetMode(13);
  EXPECT_EQ(pc::Video.mode, 13);
  EXPECT_EQ(CountPixels(0), 320 * 200);
  SetColour(14);
  PrintText("A", false);
  EXPECT_TRUE(CellShows(1, 1, 'A', 14));
}

TEST_F(ScreenTest, ClearScreenMakesEveryPixelBackground) {
  SetMode(8);
  FillBox(0, 0, 639, 199, 12);
  ClearScreen();
  EXPECT_EQ(CountPixels(0), 640 * 200);
}

TEST_F(ScreenTest, PrintTextRepaintsWholeCellsSoBlanksErase) {
  SetMode(7);
  FillBox(0, 0, 319, 15, 5);
  SetColour(14);
  MoveCursor(1, 1);
  PrintText("H8", false);
  EXPECT_TRUE(CellShows(1, 1, 'H', 14));
  EXPECT_TRUE(CellShows(1, 2, '8', 14));
  EXPECT_EQ(Pixel(16, 0), 5) << "the cell after the text is untouched";
  MoveCursor(1, 1);
  PrintText("  ", false);
  EXPECT_TRUE(CellShows(1, 1, ' ', 14));
  EXPECT_TRUE(CellShows(1, 2, ' ', 14));
}

TEST_F(ScreenTest, TextWithoutLineEndLeavesTheCursorBehindIt) {
  SetMode(7);
  SetColour(2);
  MoveCursor(3, 5);
  PrintText("AB", false);
  PrintText("C", true);
  PrintText("D", false);
  EXPECT_TRUE(CellShows(3, 7, 'C', 2));
  EXPECT_TRUE(CellShows(4, 1, 'D', 2));
}

TEST_F(ScreenTest, TextIsClippedAtTheRightEdgeWithoutWrapping) {
  SetMode(7);
  SetColour(15);
  MoveCursor(2, 39);
  PrintText("XYZW", true);
  EXPECT_TRUE(CellShows(2, 39, 'X', 15));
  EXPECT_TRUE(CellShows(2, 40, 'Y', 15));
  for (int column = 1; column <= 40; ++column) EXPECT_TRUE(CellShows(3, column, ' ', 15)) << column;
  PrintText("Q", false);
  EXPECT_TRUE(CellShows(3, 1, 'Q', 15)) << "the line end still goes to the next row";
}

TEST_F(ScreenTest, GraphicsScreenNeverScrollsAtRow25) {
  SetMode(7);
  SetColour(7);
  MoveCursor(24, 1);
  PrintText("A", true);
  PrintText("B", true);
  PrintText("C", false);
  EXPECT_TRUE(CellShows(24, 1, 'A', 7));
  EXPECT_TRUE(CellShows(25, 1, 'C', 7)) << "the cursor stays on row 25";
}

TEST_F(ScreenTest, TextModeScrollsOnALineEndInRow25) {
  SetMode(0);
  MoveCursor(24, 1);
  PrintText("first", true);
  PrintText("second", false);
  EXPECT_EQ(TextRow(24), "first");
  EXPECT_EQ(TextRow(25), "second");
  PrintText("", true);
  PrintText("third", true);
  EXPECT_EQ(TextRow(22), "first");
  EXPECT_EQ(TextRow(23), "second");
  EXPECT_EQ(TextRow(24), "third");
  EXPECT_EQ(TextRow(25), "");
}

TEST_F(ScreenTest, TextModeCellsTakeForegroundAndBackground) {
  SetMode(0);
  SetColour(14, 1);
  MoveCursor(2, 3);
  PrintText("Hi", false);
  SetColour(10);
  PrintText("!", false);
  EXPECT_EQ(TextRow(2), "  Hi!");
  EXPECT_EQ(pc::Video.text_attr[pc::kTextColumns + 2], 0x1E);
  EXPECT_EQ(pc::Video.text_attr[pc::kTextColumns + 4], 0x1A) << "SetColour(fg) keeps the background";
}

TEST_F(ScreenTest, PrintNumberHasSignPlaceDigitsAndOneTrailingBlank) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {{0, " 0 "}, {5, " 5 "}, {50, " 50 "}, {-12, "-12 "}, {32767, " 32767 "},
               {INT64_MIN, "-9223372036854775808 "}};
  for (const auto& c : cases) {
    SetMode(0);
    MoveCursor(1, 1);
    PrintText("##########################", false);
    MoveCursor(1, 1);
    PrintNumber(c.value, false);
    PrintText("|", false);
    EXPECT_EQ(TextRow(1).substr(0, std::string(c.text).size() + 1), std::string(c.text) + "|") << c.value;
  }
}

TEST_F(ScreenTest, LinesIncludeBothEnds) {
  const struct {
    const char* name;
    int x1, y1, x2, y2;
    int pixels;
  } cases[] = {{"horizontal", 2, 180, 313, 180, 312}, {"vertical backwards", 142, 178, 142, 166, 13},
               {"diagonal", 10, 10, 20, 20, 11},      {"steep", 5, 0, 8, 30, 31},
               {"single point", 7, 7, 7, 7, 1}};
  for (const auto& c : cases) {
    SetMode(7);
    DrawLine(c.x1, c.y1, c.x2, c.y2, 9);
    EXPECT_EQ(Pixel(c.x1, c.y1), 9) << c.name;
    EXPECT_EQ(Pixel(c.x2, c.y2), 9) << c.name;
    EXPECT_EQ(CountPixels(9), c.pixels) << c.name;
  }
}

TEST_F(ScreenTest, DrawingBeyondTheScreenIsClipped) {
  SetMode(7);
  DrawLine(-100000, 50, 100000, 50, 3);
  EXPECT_EQ(CountPixels(3), 320) << "a wild line still crosses the whole screen";
  DrawLine(-5000000, -300, 5000000, -300, 4);
  DrawLine(400, -10, 400, 250, 4);
  FillBox(-50, -50, -1, 300, 4);
  PlotPixel(320, 0, 4);
  PlotPixel(-1, 199, 4);
  EXPECT_EQ(CountPixels(4), 0);
  DrawBox(-10, 190, 330, 210, 6);
  EXPECT_EQ(CountPixels(6), 320) << "only the top edge of this box is on the screen";
}

TEST_F(ScreenTest, BoxesTakeTheirCornersInAnyOrder) {
  SetMode(7);
  DrawBox(30, 20, 10, 40, 9);
  EXPECT_EQ(Pixel(10, 20), 9);
  EXPECT_EQ(Pixel(30, 40), 9);
  EXPECT_EQ(Pixel(20, 20), 9);
  EXPECT_EQ(Pixel(10, 30), 9);
  EXPECT_EQ(Pixel(20, 30), 0) << "an outline leaves the inside";
  EXPECT_EQ(CountPixels(9), 2 * 21 + 2 * 19);
  FillBox(60, 80, 50, 70, 2);
  EXPECT_EQ(CountPixels(2), 11 * 11) << "a fill includes its edges";
}

TEST_F(ScreenTest, PlotAndErasePixels) {
  SetMode(8);
  SetColour(11);
  PlotPixel(639, 199);
  PlotPixel(0, 0, 6);
  EXPECT_EQ(Pixel(639, 199), 11);
  EXPECT_EQ(Pixel(0, 0), 6);
  ErasePixel(639, 199);
  EXPECT_EQ(Pixel(639, 199), 0);
}

TEST_F(ScreenTest, SetPaletteMapsAnAttributeToAColour) {
  SetMode(7);
  SetPalette(4, 0);
  SetPalette(9, 15);
  EXPECT_EQ(pc::Video.palette[4], 0);
  EXPECT_EQ(pc::Video.palette[9], 15);
  EXPECT_EQ(pc::Video.palette[2], 2);
}

TEST_F(ScreenTest, ReadKeyGivesEmptyOneCharacterOrNulAndScanCode) {
  EXPECT_EQ(ReadKey(), "");
  pc::KeyboardPush('h', 35);
  pc::KeyboardPush(27, 1);
  pc::KeyboardPush(0, pc::kScanF1);
  pc::KeyboardPush(0, pc::kScanPageUp);
  pc::KeyboardPush(0, pc::kScanPageDown);
  EXPECT_EQ(ReadKey(), "h");
  EXPECT_EQ(ReadKey(), std::string(1, kKeyEsc));
  std::string f1 = ReadKey();
  EXPECT_EQ(f1, std::string("\0;", 2));
  EXPECT_TRUE(IsF1(f1));
  EXPECT_FALSE(IsPageUp(f1));
  EXPECT_TRUE(IsPageUp(ReadKey()));
  EXPECT_TRUE(IsPageDown(ReadKey()));
  EXPECT_EQ(ReadKey(), "");
  EXPECT_FALSE(IsF1(";")) << "a plain ';' is not F1";
}

TEST_F(ScreenTest, DrainKeysEmptiesTheBuffer) {
  for (char c : std::string("abc")) pc::KeyboardPush(c, 0);
  DrainKeys();
  EXPECT_TRUE(pc::KeyboardEmpty());
}

int64_t PushKeyOnce(int64_t) {
  pc::KeyboardPush('k', 37);
  return pc::kNever;
}

TEST_F(ScreenTest, AWaitOnReadKeyMovesMachineTimeSoKeysArrive) {
  const int64_t due_ns = 2'000'000;
  pc::SetHostEvent(PushKeyOnce, due_ns);
  std::string key;
  do ReadKey(key);
  while (key.empty());
  EXPECT_EQ(key, "k");
  EXPECT_GE(pc::Now(), due_ns);
  pc::SetHostEvent(nullptr, 0);
}

TEST_F(ScreenTest, BeepSoundsTheSpeaker) {
  Beep();
  Beep();
  EXPECT_EQ(pc::Speaker.beeps, 2);
}

int shell_calls = 0;
std::string shell_command;
int FailingShell(const std::string& command) {
  ++shell_calls;
  shell_command = command;
  return 127;
}

TEST_F(ScreenTest, RunExternalRunsTheCommandAndIgnoresItsOutcome) {
  shell_calls = 0;
  shell_command.clear();
  const pc::DosShell saved = pc::DosSetShell(FailingShell);
  RunExternal("manual");
  pc::DosSetShell(saved);
  EXPECT_EQ(shell_calls, 1);
  EXPECT_EQ(shell_command, "manual");
}

}  // namespace
