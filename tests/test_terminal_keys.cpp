#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/presenters/line_display.h"
#include "host/presenters/reading_texts.h"
#include "pc/cpu.h"
#include "support/fixture.h"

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

ReadingSnapshot Reading(ProgramView view, const char* text, int precision_hz, bool held) {
  ReadingSnapshot reading;
  reading.view = view;
  std::snprintf(reading.text, sizeof reading.text, "%s", text);
  reading.precision_hz = precision_hz;
  reading.held = held;
  return reading;
}

ReadingSnapshot WithHires(ReadingSnapshot reading, double hires_hz) {
  reading.has_hires = true;
  reading.hires_hz = hires_hz;
  return reading;
}

ReadingSnapshot WithAverage(ReadingSnapshot reading, int averaged, double mean_hz, double sd_hz) {
  reading.averaged = averaged;
  reading.mean_hz = mean_hz;
  reading.sd_hz = sd_hz;
  return reading;
}

ReadingSnapshot WithQuality(ReadingSnapshot reading, GateWord word) {
  reading.quality = word;
  return reading;
}

ReadingSnapshot WithLimit(ReadingSnapshot reading, int8_t limit) {
  reading.limits_on = true;
  reading.limit = limit;
  return reading;
}

// The second segment of a run, 12 gates in, on the lower sideband of 7030 kHz.
ReadingSnapshot InSegment(ReadingSnapshot reading, bool rf) {
  reading.segment = 2;
  reading.segment_gates = 12;
  reading.segment_mean_hz = 1000.24503;
  reading.segment_sem_hz = 0.00241;
  reading.has_rf = rf;
  reading.rf_hz = 7030000 - reading.hires_hz;
  reading.segment_rf_mean_hz = 7030000 - reading.segment_mean_hz;
  return reading;
}

TEST(ReadingLine, ShowsStepHoldReciprocalAndAverage) {
  struct Case {
    const char* name;
    ReadingSnapshot reading;
    const char* want;
  };
  const Case cases[] = {
      {"step", Reading(ProgramView::Counter, " 1000 Hz", 1, false), "1000 Hz   1 Hz step"},
      {"hold", Reading(ProgramView::Counter, " 1000 Hz", 50, true), "1000 Hz   HOLD   50 Hz step"},
      {"reciprocal", WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25),
       "1000 Hz   1000.2500 Hz   1 Hz step"},
      {"reciprocal and average",
       WithAverage(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25), 10, 1000.25003, 0.00031),
       "1000 Hz   1000.2500 Hz   1 Hz step   mean 1000.2500 sd 0.0003 (n=10)"},
      {"held: HOLD after the reading and its word",
       WithAverage(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 2, true), 999.5), 2, 999.75, 0.25),
       "1000 Hz   999.5000 Hz   HOLD   2 Hz step   mean 999.7500 sd 0.2500 (n=2)"},
      {"scope", WithHires(Reading(ProgramView::Scope, " 2400 Hz", 1, false), 2392.96289),
       "2400 Hz   2392.9629 Hz"},
      {"the front end's word", WithQuality(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25), GateWord::Noisy),
       "1000 Hz   1000.2500 Hz   signal noisy   1 Hz step"},
      {"below the limits", WithLimit(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25), kLimitLow),
       "1000 Hz   1000.2500 Hz   below the limit   1 Hz step"},
      {"above the limits", WithLimit(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25), kLimitHigh),
       "1000 Hz   1000.2500 Hz   above the limit   1 Hz step"},
      {"inside the limits", WithLimit(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25), kLimitInside),
       "1000 Hz   1000.2500 Hz   1 Hz step"},
      {"a segment under way", InSegment(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25), false),
       "1000 Hz   1000.2500 Hz   1 Hz step   segment 2 1000.2450 ± 0.0024 Hz (n=12)"},
      {"a segment in RF", InSegment(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25), true),
       "1000 Hz   1000.2500 Hz   RF 7028999.7500 Hz   1 Hz step   segment 2 RF 7028999.7550 ± 0.0024 Hz (n=12)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadingLine(c.reading), c.want) << c.name;
}

ReadingSnapshot Numbered(ReadingSnapshot reading) {
  reading.serial = 7;
  return reading;
}

// Each view says what it is, shows its own reading (one of another view is
// stale: "-"), the signal view its Sync; the key last typed is named.
TEST(StatusLine, TheViewItsReadingAndTheKey) {
  const ReadingSnapshot main = Numbered(WithHires(Reading(ProgramView::Counter, " 1000 Hz", 1, false), 1000.25));
  const ReadingSnapshot scope = Numbered(Reading(ProgramView::Scope, " 2400 Hz", 1, false));
  const ReadingSnapshot hold = Numbered(Reading(ProgramView::Hold, " 1000 Hz", 1, true));
  struct Case {
    const char* name;
    ReadingSnapshot reading;
    ViewRecord view;
    const char* key;
    const char* want;
  } cases[] = {
      {"counter", main, {ProgramView::Counter, 0, false}, "", "counter   1000 Hz   1000.2500 Hz   1 Hz step"},
      {"counter before its first reading", scope, {ProgramView::Counter, 0, false}, "", "counter   -"},
      {"no reading yet", ReadingSnapshot{}, {ProgramView::Counter, 0, false}, "", "counter   -"},
      {"hold", hold, {ProgramView::Hold, 0, false}, "H", "hold   1000 Hz   HOLD   1 Hz step   key H"},
      {"scope chart", scope, {ProgramView::Scope, 0, false}, "", "scope chart   2400 Hz"},
      {"scope chart before its readout", main, {ProgramView::Scope, 0, false}, "S", "scope chart   -   key S"},
      {"signal view", main, {ProgramView::Signal, 10, false}, "PgUp", "signal view   Sync 10   key PgUp"},
      {"test mode", main, {ProgramView::Test, 0, false}, "x", "test mode   key x"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusLine(c.reading, c.view, c.key), c.want) << c.name;
}

TEST(KeyHints, EachViewNamesItsKeys) {
  struct Case {
    ViewRecord view;
    const char* want;
  } cases[] = {
      {{ProgramView::Counter, 0, false},
       "keys: SPACE precision step   S scope chart   V signal view   H hold   F1 or ? manual   ESC quit"},
      {{ProgramView::Counter, 0, true}, "keys: SPACE precision step   S scope chart   V signal view   H hold   ESC quit"},
      {{ProgramView::Hold, 0, false}, "keys: any key ends the hold"},
      {{ProgramView::Scope, 0, false}, "keys: any key returns to the counter"},
      {{ProgramView::Signal, 5, false},
       "keys: + - Sync by 1   PgUp PgDn Sync by 10   any other key returns to the counter"},
      {{ProgramView::Test, 0, false}, "keys: ESC quits"},
      {{ProgramView::Manual, 0, false}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyHints(c.view), c.want) << static_cast<int>(c.view.view);
  const pc::KeyPress names[] = {kEscKey, {' ', 57}, kEnterKey, {8, 14}, kF1Key, kPageUpKey, kPageDownKey, {'+', 0}};
  std::string named;
  for (const auto& key : names) named += KeyName(key) + ",";
  EXPECT_EQ(named, "ESC,SPACE,Enter,Backspace,F1,PgUp,PgDn,+,");
}

// A reading with everything the options add: a reference on channel 2,
// --nominal, --average, the front end's level; some 200 characters whole.
ReadingSnapshot Everything() {
  ReadingSnapshot r = Numbered(WithAverage(WithHires(Reading(ProgramView::Counter, " 1235 Hz", 1, false), 1234.5371), 4,
                                           1234.5004, 0.0006));
  r.referenced = r.has_reference = r.has_corrected = r.has_deviation = r.has_level = true;
  r.reference_hz = 1000.0295;
  r.clock_ppm = 29.51;
  r.corrected_hz = 1234.5007;
  r.deviation_hz = 0.0007;
  r.deviation_ppm = 0.5604;
  r.level_dbfs = -20;
  r.snr_db = 53.4;
  r.quality = GateWord::Ok;
  std::snprintf(r.channel, sizeof r.channel, "channel left");
  return r;
}

// Fitted to the terminal, a line never reaches its last column, keeps the
// reading, the precise reading and the word first, and leaves out what
// does not fit; only a first part wider than the terminal is cut.
TEST(FitLine, MostImportantFirstNeverTheLastColumn) {
  const ViewRecord counter{ProgramView::Counter, 0, false};
  const auto everything = StatusParts(Everything(), counter, "SPACE", "paced clock");
  struct Case {
    const char* name;
    std::vector<LinePart> parts;
    int columns;
    const char* want;
  } cases[] = {
      {"40 columns: the reading, the corrected reading and the word, in brief", everything, 40,
       "1235 Hz   corrected 1234.5007 Hz   ok"},
      {"80 columns", everything, 80,
       "counter   1235 Hz   corrected 1234.5007 Hz   signal ok   1 Hz step   key SPACE"},
      {"200 columns", everything, 200,
       "counter   1235 Hz   corrected 1234.5007 Hz   signal ok   deviation +0.0007 Hz +560.4 ppb   1 Hz step   "
       "mean 1234.5004 sd 0.0006 (n=4)   clock error +29.51 ppm (runs slow)   reciprocal 1234.5371 Hz"},
      {"the whole line where it fits", everything, 300,
       "counter   1235 Hz   corrected 1234.5007 Hz   signal ok   deviation +0.0007 Hz +560.4 ppb   1 Hz step   "
       "mean 1234.5004 sd 0.0006 (n=4)   clock error +29.51 ppm (runs slow)   reciprocal 1234.5371 Hz   "
       "level -20.0 dBFS SNR 53.4 dB   channel left   key SPACE   paced clock"},
      {"a first part wider than the terminal is cut", {{"counter   1000 Hz", 0}}, 12, "counter   1"},
      {"a cut never splits a character", {{"mean \xc2\xb1 sd", 0}}, 7, "mean "},
      {"parts keep their places", {{"c", 2}, {"a", 0}, {"bb", 1}}, 9, "a   c"},
      {"a brief text where the whole one does not fit", {{"aaaa", 0}, {"signal ok", 1, "ok"}}, 12, "aaaa   ok"},
      {"an input that cannot be read: why, right after the view",
       StatusParts(Numbered(Reading(ProgramView::Counter, " 0 Hz", 1, false)), counter, "", "real clock",
                   "/dev/ttyS0: Permission denied: add yourself to the dialout group"),
       80, "0 Hz   input /dev/ttyS0: Permission denied: add yourself to the dialout group"},
  };
  for (const auto& c : cases) {
    const std::string line = FitLine(c.parts, c.columns);
    EXPECT_EQ(line, c.want) << c.name;
    EXPECT_LT(line.size(), static_cast<size_t>(c.columns)) << c.name;
  }
}

TEST(KeyHints, FitTheTerminalInShortWordsEscFirst) {
  const ViewRecord counter{ProgramView::Counter, 0, false};
  struct Case {
    ViewRecord view;
    int columns;
    const char* want;
  } cases[] = {
      {counter, 200, "keys: SPACE precision step   S scope chart   V signal view   H hold   F1 or ? manual   ESC quit"},
      {counter, 80, "keys: SPACE step   S scope   V signal   H hold   F1 or ? manual   ESC quit"},
      {counter, 40, "keys: SPACE step   S scope   ESC quit"},
      {{ProgramView::Signal, 0, false}, 40, "keys: + - Sync 1   PgUp PgDn Sync 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyHints(c.view, c.columns), c.want) << c.columns;
}

// Through every view the window has: each is named with its keys as it
// comes, and the run ends on the last full reading, not on the one-poll gate
// of the cycle that read ESC. The display looks at the counter now and
// then in wall time, so each view lasts more than a second of it (the paced
// clock; keys are read between gates of a second): the virtual clock may
// run through a view before the display's next look.
TEST(LineDisplay, NamesEveryViewAndEndsOnTheLastFullReading) {
  fixture::WorkDir dir;
  std::string out;
  ASSERT_EQ(fixture::RunExecutable("--input tone:1000 --display line --clock paced --run-for 12s "
                                   "--keys 1500ms=s,3s=x,4500ms=v,6s=pgup,7500ms=esc,9s=h,10500ms=x",
                                   &out, nullptr),
            0);
  for (const char* want : {"keys: SPACE precision step", "keys: any key returns to the counter",
                           "scope chart   ", "keys: + - Sync by 1", "signal view   Sync 0",
                           "signal view   Sync 10", "keys: any key ends the hold", "hold   "})
    EXPECT_NE(out.find(want), std::string::npos) << want << " in\n" << out;
  std::string farewell = "      Zentrolo " ZENTROLO_VERSION;
  size_t end = out.find(farewell);
  ASSERT_NE(end, std::string::npos) << out;
  size_t last_start = out.rfind('\n', end - 2);
  std::string last = out.substr(last_start + 1, end - last_start - 2);
  // A gate in a tone's paced run counts 1000 or 1001 by where it starts.
  EXPECT_EQ(last.rfind("counter   100", 0), 0u) << last;
  EXPECT_NE(last.find(" Hz   1000.0000 Hz   1 Hz step"), std::string::npos) << last;
}

// The counter's reading stays while the reciprocal value moves from gate to
// gate (a slow glide): each new value is a line, and a line is never printed
// twice running.
TEST(LineDisplay, PrintsAgainWhenOnlyTheReciprocalChanges) {
  fixture::WorkDir dir;
  std::string out;
  ASSERT_EQ(fixture::RunExecutable("--input sweep:1000.2:1000.3:100 --display line --clock virtual:200 --run-for 4s",
                                   &out, nullptr),
            0);
  std::istringstream lines(out);
  std::string line;
  std::string previous;
  int same_reading_new_value = 0;
  while (std::getline(lines, line)) {
    if (line.find(" Hz step") == std::string::npos) continue;
    EXPECT_NE(line, previous);
    const size_t reading = line.find(" Hz") + 3;
    if (previous.compare(0, reading, line, 0, reading) == 0) ++same_reading_new_value;
    previous = line;
  }
  EXPECT_GE(same_reading_new_value, 1) << out;
}

}  // namespace

// The manual in the terminal is hung up, with everything it started, when the
// run is ended from outside; without that, the end waits for the user.
TEST(ExternalInTerminal, EndOfTheRunHangsTheCommandUp) {
  pc::Cpu.abort_status.store(0);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pc::RequestAbort(143);
  });
  auto start = std::chrono::steady_clock::now();
  int status = RunExternalInTerminal("sleep 20 & sleep 20; wait");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stopper.join();
  pc::Cpu.abort_status.store(0);
  pc::RecomputeNextEvent();
  EXPECT_LT(seconds, 3.0);
  EXPECT_NE(status, 0);
  EXPECT_EQ(RunExternalInTerminal("exit 3"), 3);
}
