/*
 * Checks the big block digits from font file to pixels: LoadBlockFont reads font.dat from the work
 * folder into BlockFont, DrawBigText paints DisplayText at DigitX and DigitY, and the helpers
 * measure the simulated video memory. BlockFont is indexed by character code minus 32, so a test
 * can swap in a glyph of its own between loading and drawing. Text, position, colour, font and
 * screen are globals, so each fixture starts from a fresh machine. Drawing never clears, so
 * SetMode(7) comes before a draw that must be measured alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/block_font.h"
#include "display/screen.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

constexpr char kSet = static_cast<char>(0xDB);

// The bounds start inside out, so the first matching pixel replaces all four; when nothing
// matches, pixels stays 0 and right stays -1.
struct Span {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1, pixels = 0;
};

Span SpanOf(int colour) {
  Span s;
  for (int y = 0; y < pc::Video.height; ++y)
    for (int x = 0; x < pc::Video.width; ++x)
      if (pc::VideoGetPixel(x, y) == colour) {
        s.left = std::min(s.left, x);
        s.right = std::max(s.right, x);
        s.top = std::min(s.top, y);
        s.bottom = std::max(s.bottom, y);
        ++s.pixels;
      }
  return s;
}

// Returns a copy, so a picture kept here is unaffected by later draws.
std::vector<uint8_t> Pixels() { return {pc::Video.pixels, pc::Video.pixels + pc::Video.width * pc::Video.height}; }

// A glyph line with only the given cells (1 to 56) set.
std::string LineWithCells(std::initializer_list<int> cells) {
  std::string line(56, ' ');
  // Cells count from 1 and string positions from 0.
  for (int c : cells) line[c - 1] = kSet;
  return line;
}

class BlockFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::FreshMachine();
    // dir_ is a member, so the work folder with the shipped font.dat exists before this load.
    LoadBlockFont();
    SetMode(7);
    DigitX = 60;
    DigitY = 100;
    DigitColour = 14;
  }
  void Draw(const std::string& text) {
    DisplayText = text;
    DrawBigText();
  }
  fixture::WorkDir dir_;
};

// The start moves left in steps as the text grows. Characters are 16 pixels apart and a glyph's
// last dot lies 14 from its first, so n characters end at first_x + 16 * n - 2: one ends at 120,
// sixteen at 315.
TEST_F(BlockFontTest, ShiftAndSpanFollowTheTextLength) {
  BlockFont['#' - 32] = std::string(56, kSet);
  const struct {
    int n;
    int first_x;
  } cases[] = {{1, 106}, {6, 106}, {7, 86}, {8, 86}, {9, 76}, {10, 76}, {11, 61}, {12, 61}, {16, 61}};
  for (const auto& c : cases) {
    SetMode(7);
    Draw(std::string(c.n, '#'));
    Span s = SpanOf(14);
    EXPECT_EQ(s.left, c.first_x) << c.n << " characters";
    EXPECT_EQ(s.right, std::min(c.first_x + 16 * c.n - 2, 319)) << c.n << " characters";
    EXPECT_EQ(s.top, 100);
    EXPECT_EQ(s.bottom, 112);
  }
}

// Cell c sits in column (c - 1) / 7 and, counted from the bottom, row (c - 1) % 7, with dots 2
// pixels apart. Cell 30 gives column 4 and row 1, hence dx 8 and dy 12 - 2 = 10.
TEST_F(BlockFontTest, CellsRunUpEachColumnFromTheBottomLeft) {
  const struct {
    int cell;
    int dx, dy;
  } cases[] = {{1, 0, 12}, {7, 0, 0}, {8, 2, 12}, {30, 8, 10}, {50, 14, 12}, {56, 14, 0}};
  for (const auto& c : cases) {
    SetMode(7);
    BlockFont['#' - 32] = LineWithCells({c.cell});
    Draw("#");
    Span s = SpanOf(14);
    EXPECT_EQ(s.pixels, 1) << "cell " << c.cell;
    EXPECT_EQ(s.left, 106 + c.dx) << "cell " << c.cell;
    EXPECT_EQ(s.top, 100 + c.dy) << "cell " << c.cell;
  }
}

TEST_F(BlockFontTest, OnlyTheFirst56CharactersOfALineAreCells) {
  std::string line = LineWithCells({3});
  line += std::string(10, kSet);
  // Index 10 is cell 11, inside the glyph, so this tests a foreign byte, while the ten appended
  // set bytes test the cut after cell 56.
  line[10] = 'X';
  BlockFont['#' - 32] = line;
  Draw("#");
  EXPECT_EQ(SpanOf(14).pixels, 1) << "past the 56th character and other bytes than DBh are clear";
  SetMode(7);
  BlockFont['#' - 32] = std::string(5, kSet);
  Draw("#");
  EXPECT_EQ(SpanOf(14).pixels, 5) << "a short line";
}

TEST_F(BlockFontTest, LowerCaseLettersUseTheUpperCaseGlyphs) {
  // Fills the slot of 'h' itself with a solid block; if drawing used that slot, the second picture
  // would differ from the first.
  BlockFont['h' - 32] = std::string(56, kSet);
  Draw(" Hz 1.5");
  auto upper = Pixels();
  SetMode(7);
  Draw(" hZ 1.5");
  EXPECT_EQ(Pixels(), upper);
}

TEST_F(BlockFontTest, ControlCodesDrawNothingButKeepTheirPlace) {
  Draw(" 12 Hz");
  auto blank_first = Pixels();
  SetMode(7);
  // The literal is split because a hex escape would otherwise swallow the digits 12.
  Draw(std::string("\x01" "12\tHz"));
  auto with_controls = Pixels();
  SetMode(7);
  // The length 6 is given because the leading NUL would end a plain C string at once.
  Draw(std::string("\0" "12" "\x1F" "Hz", 6));
  EXPECT_EQ(with_controls, blank_first);
  EXPECT_EQ(Pixels(), blank_first);
}

TEST_F(BlockFontTest, DrawingOnlySetsPixels) {
  Draw("");
  EXPECT_EQ(SpanOf(14).pixels, 0) << "empty text";
  Draw(" 1234.5 Hz");
  auto once = Pixels();
  Draw(" 1234.5 Hz");
  EXPECT_EQ(Pixels(), once) << "the same text twice";
  // Same length as the earlier text, so the glyphs land on the same places, and no SetMode in
  // between: dots of the old digits that an 8 lacks must survive.
  Draw(" 8888.8 Hz");
  for (size_t i = 0; i < once.size(); ++i)
    if (once[i] == 14) {
      ASSERT_EQ(pc::Video.pixels[i], 14) << "an old dot was cleared at pixel " << i;
    }
}

TEST_F(BlockFontTest, TextPastTheScreenEdgeIsClipped) {
  DigitX = 300;
  // A glyph spans 13 rows, so from 195 it would reach 207, past the last row, 199; some pixels
  // must still appear.
  DigitY = 195;
  Draw(" 88888888888888888888 Hz");
  Span s = SpanOf(14);
  EXPECT_GT(s.pixels, 0);
  EXPECT_LE(s.right, 319);
  EXPECT_LE(s.bottom, 199);
}

TEST_F(BlockFontTest, ShippedFontHasTheCharactersTheProgramShows) {
  for (char c : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.-+,:/=?")) {
    EXPECT_GE(BlockFont[c - 32].size(), 56u) << c;
    EXPECT_NE(BlockFont[c - 32].find(kSet), std::string::npos) << c;
    EXPECT_EQ(BlockFont[c - 32].find_first_not_of(std::string(" ") + kSet), std::string::npos) << c;
  }
  EXPECT_EQ(BlockFont[0].find(kSet), std::string::npos) << "the blank";
}

// Leaves the font unloaded, since each test first puts its own font.dat in place.
class FontFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture::FreshMachine(); }
  fixture::WorkDir dir_;
};

TEST_F(FontFileTest, LinesEndAtCrLfOrABareCrOrLf) {
  std::string file;
  const char* ends[] = {"\r\n", "\n", "\r"};
  // The comma checks that a line is kept whole, and the three line ends take turns within one
  // file.
  for (int k = 0; k < kBlockFontLines; ++k) file += "L" + std::to_string(k + 1) + ", x" + ends[k % 3];
  dir_.Write("font.dat", file);
  LoadBlockFont();
  EXPECT_EQ(BlockFont[0], "L1, x");
  EXPECT_EQ(BlockFont[1], "L2, x");
  EXPECT_EQ(BlockFont[2], "L3, x");
  EXPECT_EQ(BlockFont[223], "L224, x");
}

TEST_F(FontFileTest, AHugeLineKeepsOnlyItsHeadAndTheRestStillReads) {
  std::string file = std::string(100000, kSet) + "\r\n";
  for (int k = 1; k < kBlockFontLines; ++k) file += (k == 1 ? std::string(3, '\x01') : std::string("")) + "\r\n";
  file[5000] = '\0';
  dir_.Write("font.dat", file);
  LoadBlockFont();
  EXPECT_GE(BlockFont[0].size(), 56u);
  EXPECT_LE(BlockFont[0].size(), 1024u);
  EXPECT_EQ(BlockFont[1], std::string(3, '\x01'));
  EXPECT_EQ(BlockFont[223], "");
}

TEST_F(FontFileTest, TheLast224thLineNeedsNoLineEnd) {
  std::string file;
  for (int k = 1; k < kBlockFontLines; ++k) file += "\r\n";
  dir_.Write("font.dat", file + "last");
  LoadBlockFont();
  EXPECT_EQ(BlockFont[223], "last");
}

TEST_F(FontFileTest, MissingOrShortFontStopsTheProgram) {
  const struct {
    const char* name;
    bool present;
    int lines;
    const char* report;
  } cases[] = {{"missing", false, 0, "File not found"},
               {"empty", true, 0, "Input past end of file"},
               {"223 lines", true, 223, "Input past end of file"}};
  for (const auto& c : cases) {
    // A new folder per case, so a removed or shortened font.dat does not carry over to the next.
    fixture::WorkDir dir;
    if (c.present) {
      std::string file;
      for (int k = 0; k < c.lines; ++k) file += std::string(56, kSet) + "\r\n";
      dir.Write("font.dat", file);
    } else {
      dir.Remove("font.dat");
    }
    fixture::RunSpec run_spec;
    run_spec.run_for = "50ms";
    auto result = fixture::RunProgram(run_spec);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_NE(result.screen_text.find(std::string(c.report) + "\nHit any key to return to system"),
              std::string::npos)
        << c.name << ":\n"
        << result.screen_text;
    EXPECT_TRUE(result.rows.empty()) << c.name << ": nothing was measured";
  }
}

}  // namespace
