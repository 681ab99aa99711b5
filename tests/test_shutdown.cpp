// The shut-down sequence: the exit keywords, the debug report on screen and in
// Debug.log, the credit line to the printer, the farewell screen, and the
// emergency stop the host uses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "records/loop_state.h"
#include "records/settings.h"
#include "control/shutdown.h"
#include "display/screen.h"
#include "measure/hamcomm.h"
#include "records/tick_timer.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

constexpr uint16_t kPort = 0x2E8;

const std::vector<std::string> kFarewell = {
    "      Zentrolo " ZENTROLO_VERSION,
    "      ------------",
    "      Audio-frequency counter for the HamComm interface",
    "      Thank you for measuring with Zentrolo",
};
// The farewell also prints an empty line and a line of four blanks, which the
// text dump drops at the end; the cursor shows them.
constexpr int kFarewellRows = 6;

std::vector<std::string> ScreenLines() {
  static char text[pc::kTextRows * (pc::kTextColumns + 1) + 1];
  pc::VideoTextDump(text, sizeof text);
  std::vector<std::string> lines;
  std::string line;
  for (const char* c = text; *c; ++c) {
    if (*c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += *c;
    }
  }
  return lines;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

std::string TrimRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A counter in the middle of a run: settings loaded, interface on at a
// scripted port, the fast timer installed, a graphics screen.
class ShutDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::FreshMachine();
    port = fixture::ScriptedPort{};
    SetStartValues();
    Settings.PortBase = kPort;
    Settings.Forecolor = 14;
    Settings.Backcolor = 4;
    Settings.Offset = 1.0f;
    Settings.ConfigNote = "Shipped settings";
    fixture::AttachScript(kPort, &port);
    SwitchInterfaceOn();
    InstallTickTimer(kTickDivisor);
    SetMode(8);
    pc::Dos.printer_path = dir.path() + "/lp0";
    pc::Dos.printer_may_be_made = true;  // a file the user named
  }

  int RunShutDown(const std::string& keyword) {
    Settings.CommandWord = keyword;
    try {
      ShutDown();
    } catch (const pc::ProgramEnd& end) {
      return end.status;
    }
    ADD_FAILURE() << "ShutDown returned";
    return -1;
  }

  bool TimerRemoved() {
    return TickTimer.installed == 0 && pc::DosGetVector(pc::kTimerVector) != TickHandler;
  }

  fixture::WorkDir dir{false};
  fixture::ScriptedPort port;
};

TEST_F(ShutDownTest, KeywordsChangeSingleSteps) {
  struct Case {
    const char* keyword;
    bool interface_off;
    bool empty_line_first;
  } const cases[] = {
      {"", true, false},         {"CLEAR1", true, false},   {"DEFSEG", true, false},
      {"NOHAMOFF", false, true}, {"NODETACH", true, true}, {"CLEAR2", true, false},
      {"CLEAR3", true, false},   {"FAST", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    SetUp();
    EXPECT_EQ(RunShutDown(c.keyword), 0);
    const std::vector<uint8_t> on_then_off = {pc::kMcrDtr, 0}, left_on = {pc::kMcrDtr};
    EXPECT_EQ(port.mcr_writes, c.interface_off ? on_then_off : left_on);
    EXPECT_TRUE(TimerRemoved());
    EXPECT_TRUE(pc::VideoIsText());
    const std::vector<std::string> expected = c.empty_line_first ? Join({""}, kFarewell) : kFarewell;
    EXPECT_EQ(ScreenLines(), expected);
    const int first_row = c.empty_line_first ? 1 : 0;
    EXPECT_EQ(Screen.row, first_row + kFarewellRows + 1);
    EXPECT_EQ(pc::Video.text_attr[first_row * pc::kTextColumns + 6] & 15, 14) << "name in yellow";
    EXPECT_EQ(pc::Video.text_attr[(first_row + 2) * pc::kTextColumns + 6] & 15, 2) << "credits in green";
    EXPECT_EQ(Screen.foreground, 7);
    EXPECT_FALSE(dir.Exists("Debug.log"));
    EXPECT_FALSE(dir.Exists("lp0"));
  }
}

TEST_F(ShutDownTest, ResetKeywordsEmptyTheSettings) {
  for (const char* keyword : {"CLEAR1", "CLEAR2", "CLEAR3"}) {
    SCOPED_TRACE(keyword);
    SetUp();
    EdgeCount = 77;
    LastText = " 77 Hz";
    const int file = pc::DosOpen("open.txt", pc::FileMode::Output);
    ASSERT_EQ(file, 1);
    EXPECT_EQ(RunShutDown(keyword), 0);
    EXPECT_EQ(Settings.CommandWord, "");
    EXPECT_EQ(Settings.PortBase, 0);
    EXPECT_EQ(Settings.Scans, 0);
    EXPECT_EQ(Settings.Unit, "");
    EXPECT_EQ(EdgeCount, 0);
    EXPECT_EQ(LastText, "");
    EXPECT_EQ(pc::DosFreeFile(), 1);
  }
}

// Line 5's figures are the platform's own: their form is checked. The sign
// places of the second and third figure stand at the zone starts 29 and 43
// for any figure of up to 14 characters.
void ExpectMemoryLine(const std::string& line) {
  ASSERT_EQ(line.substr(0, 9), "Memory = ");
  size_t second = line.find_first_not_of(' ', line.find(' ', 10));
  size_t third = line.find_first_not_of(' ', line.find(' ', second + 1));
  EXPECT_EQ(line.find_first_not_of("0123456789", 10), line.find(' ', 10)) << line;
  EXPECT_EQ(second, 29u) << line;
  EXPECT_EQ(third, 43u) << line;
  EXPECT_EQ(line.back(), ' ') << line;
}

TEST_F(ShutDownTest, DebugReportOnScreenAndInDebugLog) {
  Settings.Offset = -2.5f;
  Settings.Forecolor = 15;
  Settings.Backcolor = 0;
  const int16_t gates[5] = {10026, 5013, 2005, 1002, 200};
  for (int i = 0; i < 5; ++i) Settings.Calibrations[i] = gates[i];
  Settings.ComPortText = "&H2E8";
  dir.Write("Debug.log", std::string(4000, 'x') + "\r\n");
  pc::KeyboardPush(' ', 57);
  EXPECT_EQ(RunShutDown("DEBUG"), 0);

  const std::vector<std::string> report = {
      "DEBUG MODE",
      "----------",
      "Shipped settings",
      "Unit =  Hz",
      "(memory)",
      "Freefile =  2 ",
      "Com 1&2 = &H2E8, &H2F8",
      "Config active COM-port = &H2E8",
      "PTTadres = &H2EC",
      "Hamcom address = &H2EE",
      "Scans =  10000 ",
      "Offset = -2.5 ",
      "Calibrations =  10026   5013   2005   1002   200 ",
      "Forecolor =  15 ",
      "Backcolor =  0 ",
  };
  std::vector<std::string> file = SplitCrLf(dir.Read("Debug.log"));
  ASSERT_EQ(file.size(), report.size());
  ExpectMemoryLine(file[4]);
  file[4] = "(memory)";
  EXPECT_EQ(file, report);

  std::vector<std::string> screen = ScreenLines();
  ASSERT_EQ(screen.size(), report.size() + kFarewell.size());
  ExpectMemoryLine(screen[4] + " ");
  screen[4] = "(memory)";
  std::vector<std::string> shown;
  for (const std::string& line : report) shown.push_back(TrimRight(line));
  shown[5] = "Freefile =  1";
  EXPECT_EQ(screen, Join(shown, kFarewell));
  EXPECT_EQ(port.mcr_writes, (std::vector<uint8_t>{pc::kMcrDtr, 0}));
  EXPECT_TRUE(TimerRemoved());
}

TEST_F(ShutDownTest, DebugLogThatCannotBeWrittenIsSaidOnScreen) {
  ASSERT_EQ(mkdir((dir.path() + "/Debug.log").c_str(), 0755), 0);
  pc::KeyboardPush(27, 1);
  EXPECT_EQ(RunShutDown("DEBUG"), 0);
  const std::vector<std::string> screen = ScreenLines();
  ASSERT_EQ(screen.size(), 16 + kFarewell.size());
  EXPECT_EQ(screen[15], "Debug.log could not be written");
  EXPECT_EQ(std::vector<std::string>(screen.begin() + 16, screen.end()), kFarewell);
}

TEST_F(ShutDownTest, AuthorCreditOnScreenAndPrinter) {
  pc::KeyboardPush('a', 30);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunShutDown("AUTHOR"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dir.Read("lp0"), "Zentrolo " ZENTROLO_VERSION " audio-frequency counter for the HamComm interface\r\n");
  const std::vector<std::string> screen = ScreenLines();
  EXPECT_EQ(screen,
            Join({"Zentrolo " ZENTROLO_VERSION ", an audio-frequency counter for the HamComm interface"}, kFarewell));
}

TEST_F(ShutDownTest, PrinterThatCannotBeWrittenGivesOneLineOnStderr) {
  pc::Dos.printer_path = dir.path() + "/no-such-folder/lp0";
  pc::KeyboardPush('a', 30);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunShutDown("AUTHOR"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(pc::Dos.printer_path), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ(ScreenLines().size(), 1 + kFarewell.size()) << "the run went on to the farewell";
}

TEST_F(ShutDownTest, PendingKeyIsTakenOnceWithoutWaiting) {
  pc::KeyboardPush('x', 45);
  pc::KeyboardPush('y', 21);
  EXPECT_EQ(RunShutDown(""), 0);
  EXPECT_EQ(ReadKey(), "y");
}

TEST_F(ShutDownTest, EmergencyStopSwitchesOffAndRemovesTheTimerSilently) {
  EmergencyStop();
  EXPECT_EQ(port.mcr_writes, (std::vector<uint8_t>{pc::kMcrDtr, 0}));
  EXPECT_TRUE(TimerRemoved());
  EXPECT_EQ(pc::Video.mode, 8) << "nothing shown";
}

// Whole runs: the tone at the configured port, ESC after a second; in the
// report's wait the next ESC is the key.
TEST(ShutDownRun, DebugRunLeavesReportAndFarewell) {
  fixture::WorkDir dir;
  fixture::RunSpec run_spec;
  run_spec.run_for = "1s";
  run_spec.tail = "DEBUG";
  auto result = fixture::RunProgram(run_spec);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.screen_text.find("Freefile =  1\n"), std::string::npos) << result.screen_text;
  EXPECT_NE(result.screen_text.find("      Zentrolo " ZENTROLO_VERSION "\n"), std::string::npos);
  const std::string log = dir.Read("Debug.log");
  EXPECT_EQ(log.rfind("DEBUG MODE\r\n----------\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("\r\nFreefile =  2 \r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nPTTadres = &H3FC\r\n"), std::string::npos) << log;
  EXPECT_EQ(pc::Uart.mcr, 0);
}

TEST(ShutDownRun, InterfaceAndTimerAfterTheProgramEnds) {
  struct Case {
    const char* tail;
    bool interface_on;
  } const cases[] = {{"", false}, {"NOHAMOFF", true}, {"NODETACH", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    fixture::WorkDir dir;
    fixture::RunSpec run_spec;
    run_spec.run_for = "1s";
    run_spec.tail = c.tail;
    auto result = fixture::RunProgram(run_spec);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ((pc::Uart.mcr & pc::kMcrDtr) != 0, c.interface_on);
    EXPECT_EQ(TickTimer.installed, 0);
    EXPECT_NE(pc::DosGetVector(pc::kTimerVector), TickHandler) << "no hook outlives the program";
  }
}

}  // namespace

TEST(AuthorPrinter, EnvironmentNamesThePrinter) {
  fixture::WorkDir dir;
  std::string printer = dir.path() + "/printer.txt";
  setenv("ZENTROLO_PRINTER", printer.c_str(), 1);
  std::string out;
  int status = fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 1s AUTHOR", &out,
                                      nullptr);
  unsetenv("ZENTROLO_PRINTER");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.Read("printer.txt"), "Zentrolo " ZENTROLO_VERSION " audio-frequency counter for the HamComm interface\r\n");
}
