// The SCPI side of the counter without sockets: the parser on a table of
// program messages, the command tree with its short and long forms and the
// current path, the error queue, and the instrument fed readings as the
// counter hands them over (the buffer, started readings, the gate, the
// statistics and the status registers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/remote/counter_link.h"
#include "host/remote/scpi_errors.h"
#include "host/remote/scpi_instrument.h"
#include "host/remote/scpi_parse.h"
#include "pc/keyboard.h"
#include "records/settings.h"
#include "records/view_report.h"
#include "tests/support/fixture.h"

namespace {

// ---- the parser ----

struct ParseCase {
  const char* name;
  const char* text;
  int error;
  const char* header;   // the path as "*IDN" or ":MEAS:FREQ" (':' first when absolute), with suffixes as "#1"
  bool query;
  const char* params;   // each as N<number><unit> W<word> T<text> C<channels>, joined by '|'
};

std::string HeaderOf(const ScpiUnit& u) {
  std::string out = u.common ? "*" : (u.absolute ? ":" : "");
  for (size_t i = 0; i < u.path.size(); ++i) {
    if (i > 0) out += ':';
    out += u.path[i].name;
    if (u.path[i].suffix >= 0) out += "#" + std::to_string(u.path[i].suffix);
  }
  return out;
}

std::string ParamsOf(const ScpiUnit& u) {
  std::string out;
  for (const ScpiParam& p : u.params) {
    if (!out.empty()) out += '|';
    char number[40];
    std::snprintf(number, sizeof number, "%g", p.number);
    switch (p.kind) {
      case ScpiParamKind::Number: out += "N" + std::string(number) + p.unit; break;
      case ScpiParamKind::Word: out += "W" + p.text; break;
      case ScpiParamKind::Text: out += "T" + p.text; break;
      case ScpiParamKind::Channels: out += "C" + p.text; break;
    }
  }
  return out;
}

const ParseCase kParseCases[] = {
    {"common query", "*IDN?", 0, "*IDN", true, ""},
    {"common command", "*RST", 0, "*RST", false, ""},
    {"absolute path", ":MEAS:FREQ?", 0, ":MEAS:FREQ", true, ""},
    {"lower case", "meas:freq?", 0, "MEAS:FREQ", true, ""},
    {"long forms", "MEASure:FREQuency?", 0, "MEASURE:FREQUENCY", true, ""},
    {"blanks around", "  CALC:AVER:ALL?  ", 0, "CALC:AVER:ALL", true, ""},
    {"numeric suffix", "CALC1:AVER:STAT ON", 0, "CALC#1:AVER:STAT", false, "WON"},
    {"number with a unit", "SENS:FREQ:GATE:TIME 100 ms", 0, "SENS:FREQ:GATE:TIME", false, "N100MS"},
    {"exponent and unit", "FREQ:GATE:TIME 1.5E-1S", 0, "FREQ:GATE:TIME", false, "N0.15S"},
    {"point first", "FREQ:GATE:TIME .2", 0, "FREQ:GATE:TIME", false, "N0.2"},
    {"signed", "CALC:LIM:LOW +9.5e2", 0, "CALC:LIM:LOW", false, "N950"},
    {"an E that is no exponent", "CALC:LIM:LOW 1e", 0, "CALC:LIM:LOW", false, "N1E"},
    {"two parameters", "DATA:REM? 5,WAIT", 0, "DATA:REM", true, "N5|WWAIT"},
    {"blanks between parameters", "DATA:REM? 5 , wait", 0, "DATA:REM", true, "N5|WWAIT"},
    {"string with a doubled quote", "SYST:INP? 'a''b'", 0, "SYST:INP", true, "Ta'b"},
    {"double-quoted string", "SYST:INP? \"x;y\"", 0, "SYST:INP", true, "Tx;y"},
    {"channel list", "MEAS:FREQ? 1 KHZ, 0.1, (@1)", 0, "MEAS:FREQ", true, "N1KHZ|N0.1|C1"},
    {"empty", "", kScpiCommandHeaderError, "", false, ""},
    {"colon alone", ":", kScpiCommandHeaderError, "", false, ""},
    {"empty mnemonic", "MEAS::FREQ?", kScpiInvalidCharacter, "", false, ""},
    {"mnemonic too long", "ABCDEFGHIJKLM:X", kScpiMnemonicTooLong, "", false, ""},
    {"suffix on a common command", "*IDN2?", kScpiHeaderSuffixOutOfRange, "", false, ""},
    {"character after the query mark", "*IDN?x", kScpiInvalidCharacter, "", false, ""},
    {"no blank before the parameter", "*ESE,1", kScpiInvalidSeparator, "", false, ""},
    {"missing parameter between commas", "MEAS:FREQ? 1,,2", kScpiMissingParameter, "", false, ""},
    {"trailing comma", "MEAS:FREQ? 1,", kScpiMissingParameter, "", false, ""},
    {"blank for a comma", "MEAS:FREQ? 1 2", kScpiInvalidSeparator, "", false, ""},
    {"two points", "MEAS:FREQ? 1.2.3", kScpiInvalidCharacterInNumber, "", false, ""},
    {"sign without digits", "MEAS:FREQ? ++1", kScpiNumericDataError, "", false, ""},
    {"exponent too large", "CALC:LIM:LOW 1E999", kScpiExponentTooLarge, "", false, ""},
    {"unit with digits", "CALC:LIM:LOW 1HZ2", kScpiInvalidSuffix, "", false, ""},
    {"unterminated string", "SYST:INP? 'abc", kScpiInvalidStringData, "", false, ""},
    {"unterminated channel list", "MEAS:FREQ? (@1", kScpiSyntaxError, "", false, ""},
    {"block data", "MEAS:FREQ? #H1F", kScpiDataTypeError, "", false, ""},
    {"control character", "MEAS:FREQ? \x01", kScpiInvalidCharacter, "", false, ""},
};

TEST(ScpiParse, ProgramMessageUnits) {
  for (const ParseCase& c : kParseCases) {
    ScpiUnit unit;
    const int error = ParseScpiUnit(c.text, &unit);
    EXPECT_EQ(error, c.error) << c.name;
    if (error != 0 || c.error != 0) continue;
    EXPECT_EQ(HeaderOf(unit), c.header) << c.name;
    EXPECT_EQ(unit.query, c.query) << c.name;
    EXPECT_EQ(ParamsOf(unit), c.params) << c.name;
  }
}

TEST(ScpiParse, UnitsSplitAtSemicolonsOutsideQuotesAndChannelLists) {
  struct Case {
    const char* line;
    std::vector<std::string> units;
  } cases[] = {
      {"*IDN?", {"*IDN?"}},
      {"*RST;*IDN?", {"*RST", "*IDN?"}},
      {"SYST:INP? 'a;b';*IDN?", {"SYST:INP? 'a;b'", "*IDN?"}},
      {"MEAS:FREQ? (@1;2);R?", {"MEAS:FREQ? (@1;2)", "R?"}},
      {"A;;B", {"A", "", "B"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> units;
    for (std::string_view u : SplitScpiUnits(c.line)) units.emplace_back(u);
    EXPECT_EQ(units, c.units) << c.line;
  }
}

// ---- the instrument ----

constexpr int kShippedGates[kCounterSteps] = {10026, 5013, 2005, 1002, 200};

// An instrument with one client, fed readings as the counter would hand
// them over; the test plays the counter's side of the link.
class Instrument : public ::testing::Test {
 protected:
  void SetUp() override {
    ScpiSetup setup;
    setup.input = "tone:1000";
    setup.buffer_size = buffer_size_;
    ScpiStart(&instrument_, setup, &link_);
    ScpiAddClient(&instrument_, &client_);
  }
  void TearDown() override { ScpiRemoveClient(&instrument_, &client_); }

  // Runs a line to its end; "" when it answers nothing. A line that waits
  // for the counter fails the test here: use Start and Waits for those.
  std::string Ask(const std::string& line) {
    Start(line);
    EXPECT_FALSE(Waits()) << line << " waits";
    return client_.answers;
  }
  void Start(const std::string& line) {
    ScpiStartLine(&client_, line);
    finished_ = ScpiRunLine(&instrument_, &client_);
  }
  bool Waits() { return !finished_ && !(finished_ = ScpiRunLine(&instrument_, &client_)); }
  std::string Answer() const { return client_.answers; }

  // Every error in the queue, oldest first.
  std::vector<int> Errors() {
    std::vector<int> errors(client_.errors.errors.begin(), client_.errors.errors.end());
    client_.errors.errors.clear();
    return errors;
  }

  // A reading of the counter, stamped with the newest request the counter
  // has taken (as LinkReading does).
  struct Gate {
    double hz = 1000;
    bool full = true;
    ProgramView view = ProgramView::Counter;
    GateWord quality = GateWord::None;
    int8_t limit = 0;
    bool taken = true;     // the counter has seen the newest request
    int step = 0;
  };
  void Feed(const Gate& g) {
    CounterEntry e;
    ReadingSnapshot& r = e.reading;
    r.serial = ++serial_;
    r.seconds = static_cast<double>(serial_);
    r.view = g.view;
    r.full_gate = g.full;
    r.has_hires = g.full;
    r.hires_hz = g.hz;
    r.precision_hz = 1;
    r.quality = g.quality;
    r.limit = g.limit;
    if (g.taken) link_request_taken_ = link_.last_request.number;
    e.request_taken = link_request_taken_;
    e.step = g.step;
    e.gate_ticks = kShippedGates[g.step];
    for (int i = 0; i < kCounterSteps; ++i) e.step_gate_ticks[i] = kShippedGates[i];
    if (link_.last_request.step == g.step) e.step_done = link_.last_request.step_request;
    ScpiReading(&instrument_, e);
    ScpiCheckOperations(&instrument_);
  }
  void Feed(double hz) { Feed(Gate{hz}); }

  size_t buffer_size_ = kScpiBufferSize;
  CounterLink link_;
  ScpiInstrument instrument_;
  ScpiClient client_;
  bool finished_ = true;
  uint64_t serial_ = 0;
  uint64_t link_request_taken_ = 0;
};

std::string Nr3(double value) { return ScpiNumber(value); }

TEST_F(Instrument, AnswersAndErrorsOfTheCommandTree) {
  struct Case {
    const char* name;
    const char* line;
    const char* answer;
    std::vector<int> errors;
  } cases[] = {
      {"identity", "*IDN?", "Zentrolo,AF counter,0,1.5", {}},
      {"short form, any case", "syst:vers?", "1999.0", {}},
      {"long form with an optional node", "SYSTem:ERRor:NEXT?", "0,\"No error\"", {}},
      {"unknown header", "FOO", "", {kScpiUndefinedHeader}},
      {"a half-short form", "SYSTE:VERS?", "", {kScpiUndefinedHeader}},
      {"command without its query form", "READ", "", {kScpiUndefinedHeader}},
      {"query without its command form", "DATA:POIN 3", "", {kScpiUndefinedHeader}},
      {"suffix 1 is the one block", "CALC1:AVER:STAT?", "1", {}},
      {"suffix 2 is none", "CALC2:AVER:STAT?", "", {kScpiHeaderSuffixOutOfRange}},
      {"current path between units", "CALC:LIM:LOW 900;UPP 1100;LOW?;UPP?", "+9.00000000000000E+02;+1.10000000000000E+03", {}},
      {"leading colon goes back to the root", "CALC:LIM:LOW 5;:CALC:LIM:LOW?", "+5.00000000000000E+00", {}},
      {"common commands keep the path", "CALC:LIM:LOW 7;*IDN?;LOW?", "Zentrolo,AF counter,0,1.5;+7.00000000000000E+00", {}},
      {"a root command after a path", "CALC:AVER:STAT ON;SYST:VERS?", "1999.0", {}},
      {"an error stops the line", "*IDN?;FOO;SYST:VERS?", "Zentrolo,AF counter,0,1.5", {kScpiUndefinedHeader}},
      {"an unreadable unit stops the line", "SYST:VERS?;CALC:LIM:LOW 1 2;*IDN?", "1999.0", {kScpiInvalidSeparator}},
      {"trailing semicolon", "SYST:VERS?;", "1999.0", {}},
      {"parameter where none goes", "*IDN? 1", "", {kScpiParameterNotAllowed}},
      {"missing parameter", "CALC:LIM:LOW", "", {kScpiMissingParameter}},
      {"kilohertz", "CALC:LIM:UPP 2 KHZ;UPP?", "+2.00000000000000E+03", {}},
      {"MHZ is megahertz", "CALC:LIM:UPP 0.5MHZ;UPP?", "+5.00000000000000E+05", {}},
      {"a unit of another kind", "CALC:LIM:UPP 5 V", "", {kScpiInvalidSuffix}},
      {"a suffix on a count", "DATA:REM? 2 S", "", {kScpiSuffixNotAllowed}},
      {"MIN and MAX", "CALC:LIM:LOW MIN;LOW?;UPP MAX;UPP?", "+0.00000000000000E+00;+1.00000000000000E+09", {}},
      {"out of range", "CALC:LIM:UPP 2E9", "", {kScpiDataOutOfRange}},
      {"lower above upper", "CALC:LIM:UPP 1000;LOW 1200", "", {kScpiSettingsConflict}},
      {"state words", "CALC:LIM:STAT ON;STAT?;STAT 0;STAT?", "1;0", {}},
      {"a word no state is", "CALC:LIM:STAT MAYBE", "", {kScpiIllegalParameterValue}},
      {"a string where a number goes", "CALC:LIM:LOW 'x'", "", {kScpiDataTypeError}},
      {"remove more than there are", "DATA:REM? 5", "", {kScpiDataOutOfRange}},
      {"remove none", "DATA:REM? 0", "", {kScpiDataOutOfRange}},
      {"remove with a word not WAIT", "DATA:REM? 1,NOW", "", {kScpiIllegalParameterValue}},
      {"nothing to read", "DATA:POIN?;DATA:LAST?;R?", "0;+9.91000000000000E+37;#10", {}},
      {"enable mask out of range", "STAT:QUES:ENAB 70000", "", {kScpiDataOutOfRange}},
      {"event enable", "*ESE 36;*ESE?", "36", {}},
      {"the input", "SYST:INP?", "\"tone:1000\"", {}},
      {"statistics without readings", "CALC:AVER:ALL?;COUN:CURR?",
       "+9.91000000000000E+37,+9.91000000000000E+37,+9.91000000000000E+37,+9.91000000000000E+37;0", {}},
      {"a channel other than the one", "CONF:FREQ 1000,(@2)", "", {kScpiIllegalParameterValue}},
      {"three values to MEAS", "CONF:FREQ 1,2,3", "", {kScpiParameterNotAllowed}},
  };
  for (const auto& c : cases) {
    Ask("*RST;*CLS");
    EXPECT_EQ(Ask(c.line), c.answer) << c.name;
    EXPECT_EQ(Errors(), c.errors) << c.name;
  }
}

TEST_F(Instrument, ErrorQueueKeepsTheOldestAndEndsInOverflow) {
  for (int i = 0; i < 25; ++i) Ask("FOO");
  EXPECT_EQ(Ask("SYST:ERR:COUN?"), std::to_string(kScpiErrorQueueSize));
  for (size_t i = 0; i + 1 < kScpiErrorQueueSize; ++i) EXPECT_EQ(Ask("SYST:ERR?"), "-113,\"Undefined header\"");
  EXPECT_EQ(Ask("SYST:ERR?"), "-350,\"Queue overflow\"");
  EXPECT_EQ(Ask("SYST:ERR?"), "0,\"No error\"");
}

TEST_F(Instrument, EventStatusCountsEachClassOfError) {
  Ask("FOO");                    // command error
  Ask("DATA:REM? 9");            // execution error
  EXPECT_EQ(Ask("*STB?"), "4");  // the error queue is not empty
  EXPECT_EQ(Ask("*ESR?"), "48");
  EXPECT_EQ(Ask("*ESR?"), "0");
  Ask("*CLS");
  EXPECT_EQ(Ask("*STB?"), "0");
}

TEST_F(Instrument, BufferGivesTheOldestReadingsInOrder) {
  for (double hz : {1000.5, 1001.5, 1002.5, 1003.5}) Feed(hz);
  Feed(Gate{.full = false});           // a gate a key cut short is no reading
  Feed(Gate{.view = ProgramView::Scope});         // nor a scope readout
  EXPECT_EQ(Ask("DATA:POIN?"), "4");
  EXPECT_EQ(Ask("DATA:LAST?"), Nr3(1003.5));
  EXPECT_EQ(Ask("DATA:REM? 2"), Nr3(1000.5) + "," + Nr3(1001.5));
  const std::string two = Nr3(1002.5) + "," + Nr3(1003.5);
  EXPECT_EQ(Ask("R?"), "#2" + std::to_string(two.size()) + two);
  EXPECT_EQ(Ask("DATA:POIN?"), "0");
  EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(Instrument, RemoveWithWaitAnswersOnceEnoughReadingsAreIn) {
  Feed(1);
  Start("DATA:REM? 3,WAIT;DATA:POIN?");
  EXPECT_TRUE(Waits());
  Feed(2);
  EXPECT_TRUE(Waits());
  Feed(3);
  Feed(4);
  EXPECT_FALSE(Waits());
  EXPECT_EQ(Answer(), Nr3(1) + "," + Nr3(2) + "," + Nr3(3) + ";1");
}

class SmallBuffer : public Instrument {
 protected:
  SmallBuffer() { buffer_size_ = 3; }
};

TEST_F(SmallBuffer, OverflowDropsTheOldestAndIsSaidOnce) {
  for (double hz : {1, 2, 3, 4, 5}) Feed(hz);
  EXPECT_EQ(Errors(), std::vector<int>{kScpiQueueOverflow});
  EXPECT_EQ(Ask("DATA:REM? 3"), Nr3(3) + "," + Nr3(4) + "," + Nr3(5));
  for (double hz : {6, 7, 8, 9}) Feed(hz);
  EXPECT_EQ(Errors(), std::vector<int>{kScpiQueueOverflow});
}

TEST_F(Instrument, ReadAnswersTheFirstFullGateAfterTheCounterTookIt) {
  Feed(999);
  Start("READ?");
  EXPECT_TRUE(Waits());
  Feed(Gate{.hz = 1001, .taken = false});   // ended before the counter saw the request
  EXPECT_TRUE(Waits());
  Feed(1002);                               // the counter took it as this gate ended
  EXPECT_TRUE(Waits());
  Feed(Gate{.hz = 1003, .full = false});    // cut short by a key
  EXPECT_TRUE(Waits());
  Feed(1004);
  EXPECT_FALSE(Waits());
  EXPECT_EQ(Answer(), Nr3(1004));
}

TEST_F(Instrument, FetchGivesTheNewestOrWhatInitStarted) {
  Start("FETC?");
  EXPECT_TRUE(Waits());                     // no reading yet: the first one
  Feed(1000);
  EXPECT_FALSE(Waits());
  EXPECT_EQ(Answer(), Nr3(1000));
  Feed(1001);
  EXPECT_EQ(Ask("FETC?"), Nr3(1001));
  Ask("INIT");
  Start("*OPC?");
  EXPECT_TRUE(Waits());
  Feed(1002);
  Feed(1003);
  EXPECT_FALSE(Waits());
  EXPECT_EQ(Answer(), "1");
  Feed(1004);
  EXPECT_EQ(Ask("FETC?"), Nr3(1003));       // the started reading stays until the next INIT
  Ask("ABOR");
  EXPECT_EQ(Ask("FETC?"), Nr3(1004));
}

TEST_F(Instrument, OperationCompleteSetsItsBitWhenTheReadingIsIn) {
  Feed(1000);
  Ask("INIT;*OPC");
  EXPECT_EQ(Ask("*ESR?"), "0");
  Feed(1001);
  Feed(1002);
  EXPECT_EQ(Ask("*ESR?"), "1");
}

TEST_F(Instrument, GateTimePicksTheNearestStepAndWaitsForTheCounter) {
  Start("FREQ:GATE:TIME 0.1");
  EXPECT_TRUE(Waits());                      // the steps' gates come with the first reading
  Feed(1000);
  EXPECT_TRUE(Waits());
  const RemoteRequest& asked = pc::HandoverLatest(link_.requests);
  EXPECT_EQ(asked.step, 3);                  // 1002 ticks: 0.0999 s
  EXPECT_EQ(asked.step_request, asked.number);
  Feed(Gate{.full = false, .step = 1});      // the counter on its way
  EXPECT_TRUE(Waits());
  Feed(Gate{.full = false, .step = 3});
  EXPECT_FALSE(Waits());
  Feed(Gate{.step = 3});
  EXPECT_EQ(Ask("FREQ:GATE:TIME?"), Nr3(1002 * 119 / 1193181.8));
  EXPECT_EQ(Ask("SENS:FREQ:GATE:TIME? MIN;TIME? MAX"), Nr3(200 * 119 / 1193181.8) + ";" + Nr3(10026 * 119 / 1193181.8));
  const uint64_t before = link_.last_request.number;
  EXPECT_EQ(Ask("FREQ:GATE:TIME 80 ms"), "");  // the step in use: nothing to ask
  EXPECT_EQ(link_.last_request.number, before);
  Ask("FREQ:GATE:TIME 0");
  Ask("FREQ:GATE:TIME 2000");
  EXPECT_EQ(Errors(), (std::vector<int>{kScpiDataOutOfRange, kScpiDataOutOfRange}));
}

TEST_F(Instrument, QuestionableBitsFollowTheReadings) {
  const uint16_t low = 1u << 11, high = 1u << 12, word = 1u << 5;
  Feed(Gate{.limit = kLimitLow});
  EXPECT_EQ(Ask("STAT:QUES:COND?"), std::to_string(low));
  Feed(Gate{.quality = GateWord::Noisy, .limit = kLimitHigh});
  Feed(Gate{.quality = GateWord::Ok});
  EXPECT_EQ(Ask("STAT:QUES:COND?"), "0");
  EXPECT_EQ(Ask("STAT:QUES?"), std::to_string(low | high | word));
  EXPECT_EQ(Ask("STAT:QUES:EVEN?"), "0");
  Ask("STAT:QUES:ENAB 4096");
  Feed(Gate{.limit = kLimitHigh});
  EXPECT_EQ(Ask("*STB?"), "8");
  Ask("*CLS");
  EXPECT_EQ(Ask("STAT:QUES?;QUES:COND?"), "0;" + std::to_string(high));
}

TEST_F(Instrument, StatisticsOfTheReadingsSinceTheyWereCleared) {
  for (double hz : {1000, 1002, 1001, 1003}) Feed(hz);
  // Mean 1001.5; the squares about it add up to 5; the differences of
  // neighbours are 2, -1, 2: the Allan deviation at one gate is
  // sqrt((4 + 1 + 4) / (2 * 3)).
  EXPECT_EQ(Ask("CALC:AVER:ALL?"),
            Nr3(1001.5) + "," + Nr3(std::sqrt(5.0 / 3)) + "," + Nr3(1000) + "," + Nr3(1003));
  EXPECT_EQ(Ask("CALC:AVER:ADEV?"), Nr3(std::sqrt(9.0 / 6)));
  EXPECT_EQ(Ask("CALC:AVER:COUN:CURR?;:CALC:AVER:AVER?;MIN?;MAX?"), "4;" + Nr3(1001.5) + ";" + Nr3(1000) + ";" + Nr3(1003));
  Ask("CALC:AVER:STAT OFF");
  Feed(5000);
  EXPECT_EQ(Ask("CALC:AVER:COUN:CURR?"), "4");
  Ask("CALC:AVER:CLE;STAT ON");
  Feed(2000);
  EXPECT_EQ(Ask("CALC:AVER:COUN:CURR?;:CALC:AVER:AVER?;ADEV?"), "1;" + Nr3(2000) + ";" + Nr3(kScpiNotANumber));
}

TEST_F(Instrument, ResetEmptiesTheBufferAndPutsBackTheLimits) {
  Feed(1000);
  Ask("CALC:LIM:LOW 10;STAT ON;:CALC:AVER:STAT OFF");
  Ask("*RST");
  EXPECT_EQ(Ask("DATA:POIN?;:CALC:LIM:STAT?;LOW?;:CALC:AVER:STAT?"), "0;0;" + Nr3(0) + ";1");
}

// The counter's side of the link: a step change is one space bar press per
// reading, made only on the counter screen with no key waiting.
TEST(CounterLink, StepChangesArePressesOfTheSpaceBar) {
  struct Case {
    const char* name;
    ProgramView view;
    bool key_waiting;
    int step_now;
    bool pressed;
    bool done;
  } cases[] = {
      {"on the counter screen", ProgramView::Counter, false, 0, true, false},
      {"a key waits", ProgramView::Counter, true, 0, false, false},
      {"during a hold", ProgramView::Hold, false, 0, false, false},
      {"in the scope chart", ProgramView::Scope, false, 0, false, false},
      {"at the step already", ProgramView::Counter, false, 2, false, true},
  };
  for (const Case& c : cases) {
    fixture::FreshMachine();
    CounterLink link;
    const uint64_t request = LinkRequest(&link, true, 2);
    PublishView(c.view);
    Settings.PrecisionStep = static_cast<int16_t>(c.step_now);
    if (c.key_waiting) pc::KeyboardPush('h', 35);
    LinkReading(&link, ReadingSnapshot{});
    pc::KeyPress key{};
    int spaces = 0;
    while (pc::KeyboardPop(&key)) spaces += key.ch == ' ';
    EXPECT_EQ(spaces, c.pressed ? 1 : 0) << c.name;
    CounterEntry entry;
    ASSERT_TRUE(LinkTake(&link, &entry)) << c.name;
    EXPECT_EQ(entry.request_taken, request) << c.name;
    EXPECT_EQ(entry.step_done == request, c.done) << c.name;
    EXPECT_FALSE(LinkTake(&link, &entry)) << c.name;
  }
}

TEST(CounterLink, AFullRingDropsReadingsAndCountsThem) {
  fixture::FreshMachine();
  CounterLink link;
  for (size_t i = 0; i < kCounterRingSize + 3; ++i) {
    ReadingSnapshot r;
    r.serial = i + 1;
    LinkReading(&link, r);
  }
  EXPECT_EQ(link.dropped.load(), 3u);
  CounterEntry entry;
  ASSERT_TRUE(LinkTake(&link, &entry));
  EXPECT_EQ(entry.reading.serial, 1u);
}

}  // namespace
