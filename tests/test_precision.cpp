// The number format, the result text of a gate's count, and the cycle of
// precision steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "records/settings.h"
#include "display/block_font.h"
#include "display/screen.h"
#include "measure/precision.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

// Runs tables of cases through the number formatters and compares the text exactly, leading blank
// or minus sign included. The result tests then set the global Settings and read what the two
// counting variants leave in the global DisplayText. The last test steps the precision once round
// its cycle and reads the outcome back from Settings, the key queue and the screen's pixels.
// Because that state is shared, the tests that touch it first call FreshMachine and then
// SetStartValues.
struct SingleCase {
  const char* name;
  float value;
  const char* text;
};

// Plain form holds while seven digits suffice: .0000001 fits, but .01234567 needs eight places
// after the point and so turns to 1.234567E-02.
TEST(FormatSingle, SevenDigitsRoundedAwayFromZero) {
  // Rounding works on the exact binary value, not on the literal: 0.01f is 0.00999999977..., whose
  // seven nines carry up to .01, and the largest float is 3.40282346...E+38, so it ends in 3
  // although its literal ends in 35. Both positive ties would come out one lower under
  // round-half-to-even.
  const SingleCase cases[] = {
      {"zero", 0.0f, " 0"},
      {"negative zero", -0.0f, " 0"},
      {"whole", 1000.0f, " 1000"},
      {"fraction kept to seven digits", 999.66204f, " 999.662"},
      {"a third of 1000", 1000.0f / 3.0f, " 333.3333"},
      {"half", 0.5f, " .5"},
      {"thousandth", 0.001f, " .001"},
      {"no zero before the point", 0.1234567f, " .1234567"},
      {"point inside", 1.234567f, " 1.234567"},
      {"exact tie rounds away from zero", 1234568.5f, " 1234569"},
      {"exact tie below an even digit", 1234566.5f, " 1234567"},
      {"negative tie", -1234568.5f, "-1234569"},
      {"rounding carries into a new digit", 0.01f, " .01"},
      {"carry into the exponent form", 99999997952.0f, " 1E+11"},
      {"first dropped digit below 5", 0.99999994f, " .9999999"},
      {"largest plain whole number", 9999999.0f, " 9999999"},
      {"ten million", 1e7f, " 1E+07"},
      {"eight digits", 12345678.0f, " 1.234568E+07"},
      {"seven digits past the plain limit", 12345670.0f, " 1.234567E+07"},
      {"last digit too small for plain", 0.01234567f, " 1.234567E-02"},
      {"smallest plain", 0.0000001f, " .0000001"},
      {"below the smallest plain", 0.00000001f, " 1E-08"},
      {"negative large", -12345678.0f, "-1.234568E+07"},
      {"negative fraction", -0.5f, "-.5"},
      {"largest float", 3.4028235e38f, " 3.402823E+38"},
      {"subnormal", 1e-40f, " 9.999946E-41"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSingle(c.value), c.text) << c.name;
}

struct DoubleCase {
  const char* name;
  double value;
  const char* text;
};

TEST(FormatDouble, SixteenDigitsAndTheLetterD) {
  // The tie case is a real tie: doubles of this size are 0.25 apart, so the .5 is held exactly.
  const DoubleCase cases[] = {
      {"zero", 0.0, " 0"},
      {"a third", 1.0 / 3.0, " .3333333333333333"},
      {"two thirds, negative: the exact value ends ...6629", -2.0 / 3.0, "-.6666666666666666"},
      {"a tenth", 0.1, " .1"},
      {"largest plain power of ten", 1e15, " 1000000000000000"},
      {"ten to the sixteenth", 1e16, " 1D+16"},
      {"seventeen digits", 12345678901234567.0, " 1.234567890123457D+16"},
      {"exact tie rounds away from zero", 1234567890123456.5, " 1234567890123457"},
      {"smallest plain", 1e-16, " .0000000000000001"},
      {"below the smallest plain", 1e-17, " 1D-17"},
      {"three-digit exponent", 1e100, " 1D+100"},
      {"three-digit negative exponent", -2.5e-300, "-2.5D-300"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << c.name;
}

class ResultTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::FreshMachine();
    SetStartValues();
    // Reserved up front so that text written later can grow without moving the buffer, whose
    // address one of the tests compares.
    DisplayText.reserve(96);
  }
};

// The sign of offset picks the operation: positive multiplies by it, negative divides by its
// magnitude. hz is what one count is worth.
struct ResultCase {
  const char* name;
  int32_t count;
  int16_t hz;
  float offset;
  int16_t hz_offset;
  const char* text;
};

// Both counting variants give the same text for the same count.
TEST_F(ResultTextTest, WorkedResultsInBothCountingVariants) {
  // Multiplying gives 1000 * 2 + 100 = 2100, dividing gives (1000 + 100) / 2 = 550. An empty gate
  // reads 0 even with an offset of 500, and a result of 100 - 1000 = -900 is shown as 900.
  const ResultCase cases[] = {
      {"empty gate", 0, 50, -3.0f, 500, " 0 Hz"},
      {"plain count", 1000, 1, 1.0f, 0, " 1000 Hz"},
      {"50 Hz step", 25, 50, 1.0f, 0, " 1250 Hz"},
      {"factor", 997, 1, 1.00267f, 0, " 999.662 Hz"},
      {"offset added after multiplying", 1000, 1, 2.0f, 100, " 2100 Hz"},
      {"offset added before dividing", 1000, 1, -2.0f, 100, " 550 Hz"},
      {"dividing", 1000, 1, -3.0f, 0, " 333.3333 Hz"},
      {"negative offset", 300, 1, 1.0f, -1000, " 700 Hz"},
      {"offset cancels the reading", 3, 1, 1.0f, -3, " 0 Hz"},
      {"smallest factor", 1, 1, -1000.0f, 0, " .001 Hz"},
      {"largest factor", 30000, 1, 1000.0f, 0, " 3E+07 Hz"},
      {"above 16 bits at step 1", 20000, 2, 1.0f, 0, " 40000 Hz"},
      {"above 16 bits at step 4", 800, 50, 1.0f, 0, " 40000 Hz"},
      {"dividing by -1 equals multiplying by 1", 1000, 1, -1.0f, 0, " 1000 Hz"},
      {"negative result shown without sign", 100, 1, 1.0f, -1000, " 900 Hz"},
      {"negative result when dividing", 100, 1, -1.0f, -1000, " 900 Hz"},
      {"past 32 bits without wrap-around", 2147483647, 50, 1.0f, 0, " 1.073742E+11 Hz"},
  };
  for (const auto& c : cases) {
    Settings.PrecisionHz = c.hz;
    Settings.Offset = c.offset;
    Settings.HzOffset = c.hz_offset;
    MakeResultText(c.count);
    EXPECT_EQ(DisplayText, c.text) << c.name << " (integer)";
    // A float cannot hold 2147483647 and takes 2147483648; times 50, both still round to
    // 1.073742E+11 at seven digits.
    MakeResultTextSingle(static_cast<float>(c.count));
    EXPECT_EQ(DisplayText, c.text) << c.name << " (single)";
  }
}

TEST_F(ResultTextTest, UnitFollowsAndTextStaysInItsRoom) {
  Settings.Unit = "rpm";
  Settings.Offset = 1.0f;
  // Taken before the first result, since a string that outgrows its capacity moves to a new
  // address.
  const char* room = DisplayText.data();
  MakeResultText(12345678);
  EXPECT_EQ(DisplayText, " 1.234568E+07rpm");
  MakeResultText(0);
  EXPECT_EQ(DisplayText, " 0rpm");
  EXPECT_EQ(DisplayText.data(), room) << "DisplayText was reallocated";
}

constexpr int kGrey = 7;

// Every pixel of the cell (row, column from 1) is ch's glyph in fg or 0.
bool CellShows(int row, int column, uint8_t ch, int fg) {
  // One byte per pixel row, the highest bit leftmost. Unset bits must read 0, so remains of
  // earlier text fail the cell too.
  const uint8_t* glyph = pc::RomGlyph(ch);
  for (int dy = 0; dy < 8; ++dy)
    for (int dx = 0; dx < 8; ++dx) {
      const int pixel = pc::VideoGetPixel(8 * (column - 1) + dx, 8 * (row - 1) + dy);
      if (pixel != ((glyph[dy] & (0x80 >> dx)) ? fg : 0)) return false;
    }
  return true;
}

// Checks only the cells the text covers; what stands to the right of it goes unnoticed.
bool RowShows(int row, int column, const std::string& text, int fg) {
  for (size_t i = 0; i < text.size(); ++i)
    if (!CellShows(row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]), fg)) return false;
  return true;
}

TEST(ChangePrecisionStep, FiveStepsCycleBackToTheFirstGate) {
  fixture::FreshMachine();
  SetStartValues();
  // Each gate is the first divided by the step's Hz, fraction dropped: 10026 / 5 = 2005.2 gives
  // 2005.
  const int16_t gates[5] = {10026, 5013, 2005, 1002, 200};
  for (int i = 0; i < 5; ++i) Settings.Calibrations[i] = gates[i];
  Settings.Backcolor = 4;
  DigitX = 20;
  DigitY = 40;
  SetMode(8);
  struct Step {
    int16_t step;
    int16_t scans;
    int16_t hz;
    const char* line;
  } const steps[] = {
      {1, 5013, 2, " 2 Hz precision mode "},   {2, 2005, 5, " 5 Hz precision mode "},
      {3, 1002, 10, " 10 Hz precision mode "}, {4, 200, 50, " 50 Hz precision mode "},
      {0, 10026, 1, " 1 Hz precision mode "},
  };
  // The steps build on one another: the first expects the start values to have left step 0, and
  // the last wraps from 4 to 0.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    // Planted inside the digit field in a colour other than Backcolor, so that blanking shows.
    pc::VideoPutPixel(DigitX + 100, DigitY + 6, 14);
    // A key besides the space shows that the whole queue is emptied, not just repeats of one key.
    for (char key : {' ', ' ', 'x'}) pc::KeyboardPush(key, 0);
    ChangePrecisionStep();
    EXPECT_EQ(Settings.PrecisionStep, s.step);
    EXPECT_EQ(Settings.Scans, s.scans);
    EXPECT_EQ(Settings.PrecisionHz, s.hz);
    // The line's closing blank matters: going from 50 Hz to 1 Hz the text is one cell shorter, and
    // the blank covers the old final letter.
    EXPECT_TRUE(RowShows(18, 10, s.line, kGrey));
    EXPECT_TRUE(pc::KeyboardEmpty()) << "waiting keys are discarded";
    EXPECT_EQ(pc::VideoGetPixel(DigitX + 100, DigitY + 6), Settings.Backcolor) << "digit field blanked";
  }
}

}  // namespace
