#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/line_display.h"

namespace {

using Keys = std::vector<pc::KeyPress>;

constexpr pc::KeyPress kEscKey{27, 1};
constexpr pc::KeyPress kEnterKey{13, 28};
constexpr pc::KeyPress kF1Key{0, pc::kScanF1};
constexpr pc::KeyPress kPageUpKey{0, pc::kScanPageUp};
constexpr pc::KeyPress kPageDownKey{0, pc::kScanPageDown};

std::string Show(const Keys& keys) {
  std::string text;
  for (const auto& key : keys) text += "(" + std::to_string(key.ch) + "," + std::to_string(key.scan) + ")";
  return text;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  bool timed_out;
  Keys keys;
  std::string left;
};

const DecodeCase kCases[] = {
    {"letters both cases", "hH", false, {{'h', 0}, {'H', 0}}, ""},
    {"space and symbols", " ?+-", false, {{' ', 57}, {'?', 0}, {'+', 0}, {'-', 0}}, ""},
    {"enter as CR, LF or CR LF", "\r\n\n\r", false, {kEnterKey, kEnterKey, kEnterKey}, ""},
    {"backspace as DEL or BS", "\x7f\b", false, {{8, 14}, {8, 14}}, ""},
    {"F1 as ESC O P", "\x1bOP", false, {kF1Key}, ""},
    {"F1 as ESC [ 11 ~", "\x1b[11~", false, {kF1Key}, ""},
    {"F1 of the Linux console", "\x1b[[A", false, {kF1Key}, ""},
    {"page up and down", "\x1b[5~\x1b[6~", false, {kPageUpKey, kPageDownKey}, ""},
    {"unknown sequences are dropped", "\x1b[A\x1b[1;5C\x1bOQx", false, {{'x', 0}}, ""},
    {"lone ESC waits for more", "\x1b", false, {}, "\x1b"},
    {"lone ESC after the pause", "\x1b", true, {kEscKey}, ""},
    {"cut sequence waits", "a\x1b[5", false, {{'a', 0}}, "\x1b[5"},
    {"cut sequence after the pause", "\x1b[5", true, {kEscKey, {'[', 0}, {'5', 0}}, ""},
    {"ESC ESC is one ESC and a wait", "\x1b\x1b", false, {kEscKey}, "\x1b"},
    {"ESC before a plain key", "\x1bh", false, {kEscKey, {'h', 0}}, ""},
    {"other control and non-ASCII bytes dropped", "\x01\x03\xc3\xa4z", false, {{'z', 0}}, ""},
};

TEST(TerminalKeys, DecodesByteSequencesToPcKeys) {
  for (const auto& c : kCases) {
    std::string pending = c.bytes;
    Keys keys;
    bool waiting = DecodeTerminalKeys(&pending, c.timed_out, &keys);
    EXPECT_EQ(Show(keys), Show(c.keys)) << c.name;
    EXPECT_EQ(pending, c.left) << c.name;
    EXPECT_EQ(waiting, !c.left.empty()) << c.name;
  }
}

TEST(TerminalKeys, SequenceSplitAcrossReadsDecodesOnce) {
  std::string pending = "\x1b[";
  Keys keys;
  EXPECT_TRUE(DecodeTerminalKeys(&pending, false, &keys));
  pending += "6~q";
  EXPECT_FALSE(DecodeTerminalKeys(&pending, false, &keys));
  EXPECT_EQ(Show(keys), Show({kPageDownKey, {'q', 0}}));
}

TEST(ReadingLine, ShowsStepAndHold) {
  ReadingSnapshot reading;
  std::snprintf(reading.view, sizeof reading.view, "main");
  std::snprintf(reading.text, sizeof reading.text, " 1000 Hz");
  reading.precision_hz = 1;
  EXPECT_EQ(ReadingLine(reading), "1000 Hz   1 Hz step");
  reading.held = true;
  reading.precision_hz = 50;
  EXPECT_EQ(ReadingLine(reading), "1000 Hz   50 Hz step   HOLD");
}

}  // namespace
