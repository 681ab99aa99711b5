// LoadSettings against config.cfg files written by the test, read in-process.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "control/config.h"
#include "records/settings.h"
#include "records/tick_timer.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

constexpr char kPastEnd[] = "Input past end of file\nHit any key to return to system\n";
constexpr char kNotFound[] = "File not found\nHit any key to return to system\n";
constexpr char kLine3[] = "Error in configuration file: line 3 must begin with ;\n";
constexpr char kEditor[] = "Error in configuration file. Check the CONFIG.CFG file in your editor.\n";
constexpr int16_t kStartGates[5] = {10000, 5000, 2000, 1000, 200};

// The values of the valid test file: every one differs from its start value,
// so a file that ends early shows which lines were read.
const std::map<int, std::string> kBaseValues = {
    {1, "Test configuration"}, {2, "note of line 2"}, {5, "COM2"},  {8, "12"},   {11, "1"},
    {14, "9000"},              {17, "4000"},          {20, "1500"}, {23, "800"}, {26, "100"},
    {29, "kHz"},               {32, "NOFAST"},        {35, "2.5"},  {38, "7"},   {41, "3"},
};

// Defaults: what the valid test file gives.
struct Expect {
  int status = 0;  // 0: LoadSettings returned; 1: the program stopped
  int beeps = 0;
  std::string screen = "";
  bool message_before_beep = false;
  uint16_t port = Com2Base;
  int16_t fore = 12;
  int16_t back = 1;
  std::array<int16_t, 5> gates = {9000, 4000, 1500, 800, 100};
  std::string unit = " kHz";
  bool fast = false;
  float offset = 2.5f;
  int16_t hz_offset = 7;
  int16_t mode = 3;
  std::string note = "note of line 2";
  std::string command = "";
};

Expect Stop(int beeps, const char* screen, bool message_before_beep = false) {
  Expect e;
  e.status = 1;
  e.beeps = beeps;
  e.screen = screen;
  e.message_before_beep = message_before_beep;
  return e;
}

// A file that ends after `line`: the values of the lines read so far, the
// start values (as the checks repair them) for the rest.
Expect EndedAfter(int line, int beeps) {
  Expect e;
  e.beeps = beeps;
  if (line < 2) e.note = "";
  if (line < 5) e.port = Com1Base;
  if (line < 8) e.fore = 14;
  if (line < 11) e.back = 0;
  for (int i = 0; i < 5; ++i)
    if (line < 14 + 3 * i) e.gates[i] = kStartGates[i];
  if (line < 29) e.unit = "  Hz";
  if (line < 35) e.offset = 1.0f;
  if (line < 38) e.hz_offset = 0;
  if (line < 41) e.mode = 1;
  return e;
}

// Endless: config.cfg is a link to /dev/zero, a device, not a file: the
// same stop as a folder in its place.
enum class FileKind { Built, Raw, Missing, Directory, Endless };

struct Case {
  const char* name;
  std::map<int, std::string> lines = {};  // overrides of the valid file
  int end_after = 41;                     // the file holds lines 1 to end_after
  const char* line_end = "\r\n";
  std::string tail = "";
  FileKind kind = FileKind::Built;
  std::string raw = "";
  Expect expect = {};
};

std::string BuildFile(const Case& c) {
  std::string file;
  for (int line = 1; line <= c.end_after; ++line) {
    std::string text = "; free text of line " + std::to_string(line);
    if (auto it = kBaseValues.find(line); it != kBaseValues.end()) text = it->second;
    if (auto it = c.lines.find(line); it != c.lines.end()) text = it->second;
    file += text + c.line_end;
  }
  return file;
}

std::string Garbage() {
  std::string bytes;
  for (int round = 0; round < 40; ++round)
    for (int b = 0; b < 256; ++b)
      if (b != '\r' && b != '\n' && b != 0x1A) bytes.push_back(static_cast<char>(b));
  return bytes;
}

std::string WithoutLastLineEnd() {
  std::string file = BuildFile(Case{.name = "valid"});
  return file.substr(0, file.size() - 2);
}

std::string EndMarkAfterLine35() {
  return BuildFile(Case{.name = "", .end_after = 35}) + "\x1A" "0\r\n0\r\n";
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {.name = "ValidFile"},
      {.name = "LinesAfter41AreNotRead", .lines = {{42, "garbage"}}, .end_after = 43},

      // Where the file may end, with and without a beep, and where it may not.
      {.name = "EmptyFile", .kind = FileKind::Raw, .raw = "", .expect = EndedAfter(0, 3)},
      {.name = "EndsAfterLine3", .end_after = 3, .expect = EndedAfter(3, 3)},
      {.name = "EndsAfterLine5", .end_after = 5, .expect = EndedAfter(5, 3)},
      {.name = "EndsAfterLine8", .end_after = 8, .expect = EndedAfter(8, 2)},
      {.name = "EndsAfterLine20", .end_after = 20, .expect = EndedAfter(20, 2)},
      {.name = "EndsAfterLine26", .end_after = 26, .expect = EndedAfter(26, 2)},
      {.name = "EndsAfterLine31", .end_after = 31, .expect = EndedAfter(31, 2)},
      {.name = "EndsAfterLine32", .end_after = 32, .expect = EndedAfter(32, 2)},
      {.name = "EndsAfterLine34", .end_after = 34, .expect = EndedAfter(34, 2)},
      {.name = "EndsAfterLine35Silently", .end_after = 35, .expect = EndedAfter(35, 0)},
      {.name = "EndsAfterLine37", .end_after = 37, .expect = EndedAfter(37, 1)},
      {.name = "EndsAfterLine38Silently", .end_after = 38, .expect = EndedAfter(38, 0)},
      {.name = "EndsAfterLine40", .end_after = 40, .expect = EndedAfter(40, 1)},
      {.name = "LastLineWithoutLineEnd", .kind = FileKind::Raw, .raw = WithoutLastLineEnd()},
      {.name = "EndMarkAfterLine35", .kind = FileKind::Raw, .raw = EndMarkAfterLine35(),
       .expect = EndedAfter(35, 0)},
      {.name = "EndsAfterLine1", .end_after = 1, .expect = Stop(0, kPastEnd)},
      {.name = "EndsAfterLine4", .end_after = 4, .expect = Stop(0, kPastEnd)},
      {.name = "EndsAfterLine28", .end_after = 28, .expect = Stop(0, kPastEnd)},
      {.name = "EndsAfterLine36", .end_after = 36, .expect = Stop(0, kPastEnd)},
      {.name = "Missing", .kind = FileKind::Missing, .expect = Stop(0, kNotFound)},
      {.name = "Directory", .kind = FileKind::Directory, .expect = Stop(0, kNotFound)},

      // The four checked lines: the beep before the message on 3 and 4, after it on 28 and 30.
      {.name = "Line3WithoutSemicolon", .lines = {{3, "x"}}, .expect = Stop(1, kLine3)},
      {.name = "Line3BeginsWithBlank", .lines = {{3, " ;"}}, .expect = Stop(1, kLine3)},
      {.name = "Line3WrongInAFileEndingThere", .lines = {{3, ""}}, .end_after = 3, .expect = Stop(1, kLine3)},
      {.name = "Line4SemicolonStar", .lines = {{4, ";* x"}}, .expect = Stop(1, kEditor)},
      {.name = "Line4StarSemicolonIsFree", .lines = {{4, "*;"}}},
      {.name = "Line28WithoutSemicolon", .lines = {{28, "x"}}, .expect = Stop(1, kEditor, true)},
      {.name = "Line30WithoutSemicolon", .lines = {{30, ""}}, .expect = Stop(1, kEditor, true)},

      // Values at and beyond their ranges.
      {.name = "ForecolorLowest", .lines = {{8, "1"}}, .expect = {.fore = 1}},
      {.name = "ForecolorHighest", .lines = {{8, "15"}}, .expect = {.fore = 15}},
      {.name = "ForecolorZero", .lines = {{8, "0"}}, .expect = {.beeps = 1, .fore = 14}},
      {.name = "ForecolorSixteen", .lines = {{8, "16"}}, .expect = {.beeps = 1, .fore = 14}},
      {.name = "ForecolorBeyond16Bits", .lines = {{8, "65550"}}, .expect = {.beeps = 1, .fore = 14}},
      {.name = "ForecolorNoNumber", .lines = {{8, "yellow"}}, .expect = {.beeps = 1, .fore = 14}},
      {.name = "ForecolorRounded", .lines = {{8, "12.6"}}, .expect = {.fore = 13}},
      {.name = "ForecolorHex", .lines = {{8, "&HA"}}, .expect = {.fore = 10}},
      {.name = "BackcolorLowest", .lines = {{11, "0"}}, .expect = {.back = 0}},
      {.name = "BackcolorHighest", .lines = {{11, "15"}}, .expect = {.back = 15}},
      {.name = "BackcolorNegative", .lines = {{11, "-1"}}, .expect = {.beeps = 1, .back = 4}},
      {.name = "BackcolorSixteen", .lines = {{11, "16"}}, .expect = {.beeps = 1, .back = 4}},
      {.name = "GatesAtTheirLimits", .lines = {{14, "10"}, {26, "32100"}},
       .expect = {.gates = {10, 4000, 1500, 800, 32100}}},
      {.name = "GateTooShort", .lines = {{23, "5"}},
       .expect = {.beeps = 1, .gates = {9000, 4000, 1500, 1000, 100}}},
      {.name = "GateTooLong", .lines = {{17, "32101"}},
       .expect = {.beeps = 1, .gates = {9000, 5000, 1500, 800, 100}}},
      {.name = "GateBeyond16Bits", .lines = {{20, "70000"}},
       .expect = {.beeps = 1, .gates = {9000, 4000, 2000, 800, 100}}},
      {.name = "FactorLowest", .lines = {{35, "-1000"}}, .expect = {.offset = -1000.0f}},
      {.name = "FactorHighest", .lines = {{35, "1000"}}, .expect = {.offset = 1000.0f}},
      {.name = "FactorZero", .lines = {{35, "0"}}, .expect = {.beeps = 1, .offset = 1.0f}},
      {.name = "FactorJustAbove", .lines = {{35, "1000.01"}}, .expect = {.beeps = 1, .offset = 1.0f}},
      {.name = "FactorExponentE", .lines = {{35, "-2.5E1"}}, .expect = {.offset = -25.0f}},
      {.name = "FactorExponentD", .lines = {{35, "5D-1"}}, .expect = {.offset = 0.5f}},
      {.name = "FactorBeyondSingle", .lines = {{35, "1E99"}}, .expect = {.beeps = 1, .offset = 1.0f}},
      {.name = "HzOffsetLowest", .lines = {{38, "-1000"}}, .expect = {.hz_offset = -1000}},
      {.name = "HzOffsetHighest", .lines = {{38, "10000"}}, .expect = {.hz_offset = 10000}},
      {.name = "HzOffsetTooLow", .lines = {{38, "-1001"}}, .expect = {.beeps = 1, .hz_offset = 0}},
      {.name = "HzOffsetTooHigh", .lines = {{38, "10001"}}, .expect = {.beeps = 1, .hz_offset = 0}},
      {.name = "HzOffsetBeyond16Bits", .lines = {{38, "65543"}}, .expect = {.beeps = 1, .hz_offset = 0}},
      {.name = "ScreenModeHighest", .lines = {{41, "4"}}, .expect = {.mode = 4}},
      {.name = "ScreenModeZeroWithoutBeep", .lines = {{41, "0"}}, .expect = {.mode = 1}},
      {.name = "ScreenModeFiveWithoutBeep", .lines = {{41, "5"}}, .expect = {.mode = 1}},
      {.name = "OneBeepPerBadValue",
       .lines = {{8, "0"}, {11, "16"}, {23, "5"}, {29, "Hertz"}, {35, "0"}, {38, "20000"}, {41, "9"}},
       .expect = {.beeps = 6, .fore = 14, .back = 4, .gates = {9000, 4000, 1500, 1000, 100}, .unit = " Hz",
                  .offset = 1.0f, .hz_offset = 0, .mode = 1}},

      // The port line.
      {.name = "PortCom1", .lines = {{5, "COM1"}}, .expect = {.port = Com1Base}},
      {.name = "PortCom1LowerCase", .lines = {{5, "com1"}}, .expect = {.port = Com1Base}},
      {.name = "PortCom2LowerCase", .lines = {{5, "com2"}}, .expect = {.port = Com2Base}},
      {.name = "PortCom2WithTrailingBlank", .lines = {{5, "COM2 "}}, .expect = {.port = 0}},
      {.name = "PortHex", .lines = {{5, "&H2F8"}}, .expect = {.port = 0x2F8}},
      {.name = "PortHexLowerCase", .lines = {{5, "&h3e8"}}, .expect = {.port = 0x3E8}},
      {.name = "PortOctalGivesZero", .lines = {{5, "&O1370"}}, .expect = {.port = 0}},
      {.name = "PortBareAmpersandOctalGivesZero", .lines = {{5, "&1370"}}, .expect = {.port = 0}},
      {.name = "PortDecimal", .lines = {{5, "760"}}, .expect = {.port = 0x2F8}},
      {.name = "PortDecimalRoundedAfterBlanks", .lines = {{5, "  1015.6"}}, .expect = {.port = 0x3F8}},
      {.name = "PortCom3", .lines = {{5, "COM3"}}, .expect = {.port = 0}},
      {.name = "PortBeyond16Bits", .lines = {{5, "99999"}}, .expect = {.port = 0}},
      {.name = "PortTwoCharactersKeepsCom1", .lines = {{5, "CO"}}, .expect = {.port = Com1Base}},

      // The unit.
      {.name = "UnitHz", .lines = {{29, "Hz"}}, .expect = {.unit = " Hz"}},
      {.name = "UnitHertzTooLong", .lines = {{29, "Hertz"}}, .expect = {.beeps = 1, .unit = " Hz"}},
      {.name = "UnitQuotedBlanksKept", .lines = {{29, "\"  Hz\""}}, .expect = {.unit = "   Hz"}},
      {.name = "UnitTrailingBlanksKept", .lines = {{29, "  Hz  "}}, .expect = {.unit = " Hz  "}},
      {.name = "UnitEmpty", .lines = {{29, ""}}, .expect = {.beeps = 1, .unit = " Hz"}},
      {.name = "UnitQuotedEmpty", .lines = {{29, "\"   \""}}, .expect = {.beeps = 1, .unit = " Hz"}},
      {.name = "UnitEndsAtCommaTheRestIsLine30", .lines = {{29, "Hz,x"}}, .expect = Stop(1, kEditor, true)},
      {.name = "UnitWithNulBytes", .lines = {{29, std::string("H\0z", 3)}},
       .expect = {.unit = std::string(" H\0z", 4)}},

      // The fast word and the command tail.
      {.name = "FastWordLowerCase", .lines = {{32, "fast"}}, .expect = {.fast = true}},
      {.name = "FastWordWithBlanks", .lines = {{32, "  Fast  "}}, .expect = {.fast = true}},
      {.name = "FastWordQuoted", .lines = {{32, "\"FAST\""}}, .expect = {.fast = true}},
      {.name = "FastWordLonger", .lines = {{32, "FASTER"}}},
      {.name = "TailFast", .tail = "fast", .expect = {.fast = true, .command = "FAST"}},
      {.name = "TailFastWithBlanks", .tail = "  Fast ", .expect = {.fast = true, .command = "FAST"}},
      {.name = "TailFastTest", .tail = "FAST TEST", .expect = {.command = "FAST TEST"}},
      {.name = "TailUpperCased", .tail = "test &h2f8", .expect = {.command = "TEST &H2F8"}},

      // An item followed by more than blanks leaves the rest as the next line: after
      // "7 3" on line 38, line 41 reads the free text of line 40, which holds no number.
      {.name = "TwoValuesOnLine38", .lines = {{38, "7 3"}}, .expect = {.mode = 1}},
      {.name = "TwoValuesOnLine38WithComma", .lines = {{38, "7, 3"}}, .expect = {.mode = 1}},
      {.name = "SecondValueOnLine41Unread", .lines = {{41, "2 3"}}, .expect = {.mode = 2}},
      {.name = "QuotedUnitFollowedByText", .lines = {{29, "\"Hz\" x"}}, .expect = Stop(1, kEditor, true)},
      {.name = "SecondValueOnLine26MovesTheUnitOntoLine30", .lines = {{26, "100 200"}},
       .expect = Stop(1, kEditor, true)},

      // Line ends and hostile content.
      {.name = "BareLineFeeds", .line_end = "\n"},
      {.name = "BareCarriageReturns", .line_end = "\r"},
      {.name = "LongLine1", .lines = {{1, std::string(100000, 'x')}}},
      {.name = "LongNoteKeptWhole", .lines = {{2, std::string(100000, 'n')}},
       .expect = {.note = std::string(100000, 'n')}},
      {.name = "LongUnitItemKeptWhole", .lines = {{29, "\"" + std::string(2000, ' ') + "Hz\""}},
       .expect = {.unit = " " + std::string(2000, ' ') + "Hz"}},
      {.name = "NulBytesInLine1", .lines = {{1, std::string(50, '\0')}}},
      {.name = "NoLineEnds", .kind = FileKind::Raw, .raw = std::string(100000, 'x'),
       .expect = Stop(0, kPastEnd)},
      {.name = "LinkToDevZero", .kind = FileKind::Endless, .expect = Stop(0, kNotFound)},
      {.name = "BinaryGarbage", .kind = FileKind::Raw, .raw = Garbage(), .expect = Stop(0, kPastEnd)},
  };
  return cases;
}

// The stop reports wait for a key: one is pressed every millisecond.
int64_t PressKey(int64_t now_ns) {
  pc::KeyboardPush(' ', 57);
  return now_ns + 1000000;
}

std::string ScreenText() {
  static char text[80 * 25 * 2];
  pc::VideoTextDump(text, sizeof text);
  return text;
}

std::vector<bool> text_on_screen_at_beep;
void NoteBeep() { text_on_screen_at_beep.push_back(!ScreenText().empty()); }

class ConfigTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    fixture::FreshMachine();
    InstallTickTimer(kTickDivisor);
    pc::SetHostEvent(PressKey, 0);
    text_on_screen_at_beep.clear();
    pc::SpeakerOnBeep(NoteBeep);
  }
  void TearDown() override {
    pc::SpeakerOnBeep(nullptr);
    pc::SetHostEvent(nullptr, 0);
  }
};

TEST_P(ConfigTest, LoadSettings) {
  const Case& c = GetParam();
  const Expect& e = c.expect;
  fixture::WorkDir dir(false);
  if (c.kind == FileKind::Built) dir.Write("config.cfg", BuildFile(c));
  if (c.kind == FileKind::Raw) dir.Write("config.cfg", c.raw);
  if (c.kind == FileKind::Directory) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/config.cfg"));
  }
  if (c.kind == FileKind::Endless) std::filesystem::create_symlink("/dev/zero", dir.path() + "/config.cfg");
  pc::Dos.command_tail = c.tail;

  int status = 0;
  try {
    LoadSettings();
  } catch (const pc::ProgramEnd& end) {
    status = end.status;
  }

  EXPECT_EQ(status, e.status);
  EXPECT_EQ(pc::Speaker.beeps, e.beeps);
  EXPECT_EQ(ScreenText(), e.screen);
  EXPECT_EQ(TickTimer.installed != 0, e.status == 0) << "every stop removes the tick timer";
  EXPECT_EQ(pc::DosFreeFile(), 1) << "config.cfg is closed";
  if (e.status != 0) {
    if (e.beeps > 0) {
      EXPECT_EQ(text_on_screen_at_beep[0], e.message_before_beep) << "order of message and beep";
    }
    return;
  }
  EXPECT_EQ(Settings.PortBase, e.port);
  EXPECT_EQ(Settings.Forecolor, e.fore);
  EXPECT_EQ(Settings.Backcolor, e.back);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Settings.Calibrations[i], e.gates[i]) << "gate " << i;
  EXPECT_EQ(Settings.Scans, e.gates[0]) << "the run starts with the first step's gate";
  EXPECT_EQ(Settings.Unit, e.unit);
  EXPECT_EQ(Settings.FastCounting, e.fast);
  EXPECT_FLOAT_EQ(Settings.Offset, e.offset);
  EXPECT_EQ(Settings.HzOffset, e.hz_offset);
  EXPECT_EQ(Settings.ScreenMode, e.mode);
  EXPECT_EQ(Settings.ConfigNote, e.note);
  EXPECT_EQ(Settings.CommandWord, e.command);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The shipped file reads back as the start values, without a beep, apart
// from the gates, which are laid out for the tick's 10 026.74 Hz.
TEST(ShippedConfig, ReadsAsTheStartValuesWithGatesForTheTick) {
  fixture::FreshMachine();
  fixture::WorkDir dir(true);
  ASSERT_TRUE(dir.Exists("config.cfg"));
  LoadSettings();
  EXPECT_EQ(pc::Speaker.beeps, 0);
  EXPECT_EQ(Settings.PortBase, Com1Base);
  EXPECT_EQ(Settings.ComPortText, "COM1");
  EXPECT_EQ(Settings.Forecolor, 14);
  EXPECT_EQ(Settings.Backcolor, 0);
  const int16_t gates[5] = {10026, 5013, 2005, 1002, 200};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Settings.Calibrations[i], gates[i]) << "gate " << i;
  EXPECT_EQ(Settings.Scans, 10026);
  EXPECT_EQ(Settings.Unit, " Hz");
  EXPECT_FALSE(Settings.FastCounting);
  EXPECT_EQ(Settings.Offset, 1.0f);
  EXPECT_EQ(Settings.HzOffset, 0);
  EXPECT_EQ(Settings.ScreenMode, 1);
  EXPECT_FALSE(Settings.ConfigNote.empty());
}

}  // namespace
