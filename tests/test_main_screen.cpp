/*
 * Draws the counter's main screen on the virtual PC and checks it pixel by pixel against expected
 * places, colours and ROM glyphs. The fixture makes a fresh machine, loads the block font and sets
 * known colours; a test then calls Build, which puts the screen mode and counting mode into
 * Settings before drawing. Later steps draw over that picture, so their order matters: a text has
 * to be on the screen before its erasing can be checked. Settings, DisplayText and the machine's
 * video state are globals shared by the tests and the drawing code.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/settings.h"
#include "display/block_font.h"
#include "display/main_screen.h"
#include "display/screen.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

// Both differ from 0 and from the frame colours 1 and 9, so a pixel's value tells whether it
// belongs to the field, its text, a frame or the empty screen.
constexpr int kFore = 14;
constexpr int kBack = 4;

int Pixel(int x, int y) { return pc::VideoGetPixel(x, y); }

// Every pixel of the cell (row, column from 1) is ch's glyph in fg or 0.
bool CellShows(int row, int column, uint8_t ch, int fg) {
  // A glyph is eight bytes, one for each pixel row from the top, with the leftmost pixel in the
  // highest bit: dx = 0 tests 0x80 and dx = 7 tests 0x01.
  const uint8_t* glyph = pc::RomGlyph(ch);
  for (int dy = 0; dy < 8; ++dy)
    for (int dx = 0; dx < 8; ++dx)
      if (Pixel(8 * (column - 1) + dx, 8 * (row - 1) + dy) != ((glyph[dy] & (0x80 >> dx)) ? fg : 0)) return false;
  return true;
}

// Background pixels are compared too, so a blank in text demands an empty cell, and remains of an
// earlier text make the check fail.
bool RowShows(int row, int column, const std::string& text, int fg) {
  for (size_t i = 0; i < text.size(); ++i)
    if (!CellShows(row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]), fg)) return false;
  return true;
}

// Both corners belong to the area, here and in the two helpers below.
bool AreaIs(int x1, int y1, int x2, int y2, int colour) {
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if (Pixel(x, y) != colour) return false;
  return true;
}

// Goes together with AreaOnly, which an entirely empty area would also satisfy; this one proves
// that something was drawn.
bool AreaHas(int x1, int y1, int x2, int y2, int colour) {
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if (Pixel(x, y) == colour) return true;
  return false;
}

// Every pixel of the area is 0 or colour.
bool AreaOnly(int x1, int y1, int x2, int y2, int colour) {
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if (Pixel(x, y) != 0 && Pixel(x, y) != colour) return false;
  return true;
}

class MainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::FreshMachine();
    LoadBlockFont();
    SetStartValues();
    // Set after SetStartValues, so that the start values cannot replace the test's own.
    Settings.Forecolor = kFore;
    Settings.Backcolor = kBack;
    Settings.Unit = " Hz";
  }
  void Build(int screen_mode, bool fast = false) {
    Settings.ScreenMode = static_cast<int16_t>(screen_mode);
    Settings.FastCounting = fast;
    DrawMainScreen();
  }
  // As a member it is constructed before SetUp runs, so the work directory is in place when
  // LoadBlockFont is called.
  fixture::WorkDir dir_;
};

struct Place {
  const char* name;
  int x, y, colour;
};

// The frames of the result field and of the help panel.
const Place kFramePixels[] = {
    {"outer result frame, top left", 0, 89, 9},   {"outer result frame, bottom right", 312, 123, 9},
    {"inner result frame, top left", 1, 90, 1},   {"inner result frame, bottom right", 311, 122, 1},
    {"gap left", 2, 100, 0},                      {"gap right", 310, 100, 0},
    {"gap top", 100, 91, 0},                      {"gap bottom", 100, 121, 0},
    {"field top left", 3, 92, kBack},             {"field bottom right", 309, 120, kBack},
    {"right of the frame", 313, 100, 0},          {"help box, top left", 0, 164, 1},
    {"help box, bottom right", 315, 197, 1},      {"inner help box, top left", 1, 165, 9},
    {"inner help box, bottom right", 314, 196, 9}, {"middle line", 2, 180, 9},
    {"middle line, end", 313, 180, 9},            {"line above the middle", 200, 179, 1},
    {"line below the middle", 200, 181, 1},       {"upper divider at 142", 142, 166, 9},
    {"upper divider at 234", 234, 178, 9},        {"lower divider at 107", 107, 182, 9},
    {"lower divider at 196", 196, 196, 9},        {"right of the help box", 316, 180, 0},
};

TEST_F(MainScreenTest, EveryScreenModeHasTheSameLayoutInTheLeft320Pixels) {
  const struct {
    int screen_mode;
    int video_mode;
  } cases[] = {{1, 7}, {2, 13}, {3, 7}, {4, 8}};
  // Modes 1 and 3 share video mode 7 and hold the same pixel values; the palette is what tells
  // them apart, and GreyScreenModeMapsTheAttributes checks that.
  for (const auto& c : cases) {
    SCOPED_TRACE("ScreenMode " + std::to_string(c.screen_mode));
    Build(c.screen_mode);
    EXPECT_EQ(pc::Video.mode, c.video_mode);
    for (const Place& p : kFramePixels) EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.name;
    EXPECT_TRUE(AreaIs(3, 92, 309, 120, kBack)) << "the field is empty until the first result";
    // Video mode 8 is 640 pixels wide, twice the layout, so its right half has to stay empty.
    if (c.video_mode == 8) {
      EXPECT_TRUE(AreaIs(320, 0, 639, 199, 0)) << "nothing in the right half";
    }
    EXPECT_EQ(DigitX, 60);
    EXPECT_EQ(DigitY, 100);
    EXPECT_EQ(DigitColour, kFore);
    // The unit brings its own leading blank: "0" followed by " Hz".
    EXPECT_EQ(DisplayText, "0 Hz");
  }
}

TEST_F(MainScreenTest, TitleIsBlockTextInColour9WithinItsSpan) {
  Build(1);
  // The limits start inside out, so the first dot found sets all four, and a screen without a
  // title fails the checks below. The scan stops at y 31 because the credit begins at y 32.
  int left = 320, right = -1, top = 200, bottom = -1;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 320; ++x) {
      int p = Pixel(x, y);
      if (p == 0) continue;
      EXPECT_EQ(p, 9) << x << "," << y;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  EXPECT_GE(left, 46);
  EXPECT_LE(right, 252);
  EXPECT_LT(left, 46 + 32) << "the blank, then the first letter";
  EXPECT_GT(right, 252 - 16) << "the last digit";
  EXPECT_EQ(top, 10);
  EXPECT_EQ(bottom, 22);
}

TEST_F(MainScreenTest, CreditAndModeLabelInTheirColours) {
  const struct {
    bool fast;
    int label_colour;
  } cases[] = {{false, 2}, {true, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fast ? "fast counting" : "normal counting");
    Build(1, c.fast);
    // Column 12 starts at x = 8 * 11 = 88. An empty area up to 87 and a dot within 88 to 95
    // together pin the first letter to that column.
    EXPECT_TRUE(AreaIs(0, 32, 87, 39, 0)) << "the credit starts in column 12";
    EXPECT_TRUE(AreaHas(88, 32, 95, 39, 9));
    EXPECT_TRUE(AreaOnly(88, 32, 319, 39, 9));
    EXPECT_TRUE(AreaIs(0, 48, 87, 55, 0)) << "the label starts in column 12";
    EXPECT_TRUE(AreaHas(88, 48, 95, 55, c.label_colour));
    EXPECT_TRUE(AreaOnly(88, 48, 319, 55, c.label_colour));
  }
}

TEST_F(MainScreenTest, HelpBarBrightHighlightsTheKeysDimmedDoesNot) {
  Build(1);
  // Text row 22 covers y 168 to 175 and row 24 covers y 184 to 191, which keeps both clear of the
  // frame lines at 165, 180 and 196.
  EXPECT_TRUE(RowShows(22, 2, "SPACE", 10));
  EXPECT_TRUE(RowShows(22, 7, "= Precision", 7));
  EXPECT_TRUE(CellShows(22, 20, 'S', 10));
  EXPECT_TRUE(CellShows(22, 32, 'V', 10));
  EXPECT_TRUE(RowShows(24, 3, "ESC", 10));
  EXPECT_TRUE(CellShows(24, 16, 'H', 10));
  EXPECT_TRUE(RowShows(24, 27, "F1", 10));
  EXPECT_TRUE(RowShows(24, 29, " = Help", 7));

  DrawHelpBar(false);
  EXPECT_TRUE(RowShows(22, 2, "SPACE= Precision", 8));
  // The blank cells in columns 14 and 25 carry the dividers.
  EXPECT_TRUE(RowShows(24, 3, "ESC = QUIT", 8));
  // Column 14 covers x 104 to 111 and so holds the divider at 107; this is why the text is checked
  // in pieces on either side of it.
  EXPECT_TRUE(RowShows(24, 16, "H = Hold", 8));
  EXPECT_TRUE(RowShows(24, 27, "F1 = Help", 8));
  for (const Place& p : kFramePixels)
    if (p.y >= 164) {
      EXPECT_EQ(Pixel(p.x, p.y), p.colour) << "the frame is drawn after the text: " << p.name;
    }

  // The bright bar is drawn straight over the dimmed one, and no dot of colour 8 may be left in
  // the cells compared.
  DrawHelpBar(true);
  EXPECT_TRUE(RowShows(22, 2, "SPACE", 10));
  EXPECT_TRUE(RowShows(24, 9, "QUIT", 7));
}

TEST_F(MainScreenTest, GreyScreenModeMapsTheAttributes) {
  Build(3);
  // Indexed by attribute. Pixels keep their attribute in video memory and change only when
  // rendered: the field's 4 becomes 0, the outer frame's 9 becomes 15 and the inner frame's 1
  // becomes 7.
  const int grey[16] = {0, 7, 7, 7, 0, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15};
  for (int a = 0; a < 16; ++a) EXPECT_EQ(pc::Video.palette[a], grey[a]) << "attribute " << a;
  uint32_t rgb[320 * 200];
  int w = 0, h = 0;
  ASSERT_TRUE(pc::VideoRender(rgb, 320 * 200, &w, &h));
  EXPECT_EQ(rgb[100 * 320 + 150], 0x000000u) << "a red field shows black";
  EXPECT_EQ(rgb[89 * 320 + 0], 0xFFFFFFu) << "colour 9 shows white";
  EXPECT_EQ(rgb[90 * 320 + 1], 0xAAAAAAu) << "colour 1 shows light grey";

  // The machine is not renewed in between, so building mode 1 must itself undo the grey palette.
  Build(1);
  for (int a = 0; a < 16; ++a) EXPECT_EQ(pc::Video.palette[a], a) << "standard colours again";
}

TEST_F(MainScreenTest, BlankDigitFieldClearsTheDigitAreaOnly) {
  Build(1);
  DisplayText = " 88888888888888 Hz";
  DrawBigText();
  BlankDigitField();
  // The cleared area has a fixed size, whatever the length of the text, so a long text keeps its
  // right end.
  EXPECT_TRUE(AreaIs(75, 100, 264, 112, kBack));
  bool dots_beyond = false;
  for (int x = 265; x < 310; ++x)
    for (int y = 100; y <= 112; ++y) dots_beyond |= Pixel(x, y) == kFore;
  EXPECT_TRUE(dots_beyond) << "a text of 13 or more characters reaches past x 264";
}

TEST_F(MainScreenTest, ElevenCharacterResultStartsInsideTheClearedArea) {
  Build(1);
  DisplayText = " 12345.6 Hz";
  DrawBigText();
  int left = 320;
  for (int x = 0; x < 320; ++x)
    for (int y = 100; y <= 112; ++y)
      if (Pixel(x, y) == kFore) left = std::min(left, x);
  // The clearing starts at x 75, so a text beginning at 77 or later leaves nothing behind on the
  // left; the check of the whole field then covers the right end as well.
  EXPECT_GE(left, 77);
  BlankDigitField();
  EXPECT_TRUE(AreaIs(3, 92, 309, 120, kBack));
}

TEST_F(MainScreenTest, HoldMarkerShowsAndErases) {
  Build(1);
  ShowHoldMarker();
  EXPECT_TRUE(RowShows(10, 18, "HOLD", 14));
  EXPECT_EQ(Screen.row, 11);
  EXPECT_EQ(Screen.column, 1);
  EraseHoldMarker();
  // The four cells of HOLD, columns 18 to 21 of row 10, are x 136 to 167 and y 72 to 79.
  EXPECT_TRUE(AreaIs(8 * 17, 72, 8 * 21 - 1, 79, 0));
  EXPECT_EQ(Screen.foreground, 7);
}

}  // namespace
