#include "control/shutdown.h"

#include <cstdio>
#include <string>

#include "display/screen.h"
#include "measure/hamcomm.h"
#include "measure/precision.h"
#include "pc/machine.h"
#include "records/colours.h"
#include "records/loop_state.h"
#include "records/run_report.h"
#include "records/settings.h"
#include "records/tick_timer.h"
#include "records/view_report.h"

namespace {

constexpr int kReportLines = 15;
constexpr int kMemoryLine = 4;
constexpr int kFreeFileLine = 5;
constexpr int kPrintZoneColumns = 14;
constexpr const char* kDebugLogName = "Debug.log";

bool CommandIs(const char* keyword) { return Settings.CommandWord == keyword; }

// Every value to 0, off or empty and every file closed; the modem control
// register's address is kept so the interface can still be switched off.
void ResetProgram() {
  const uint16_t mcr_address = Settings.PTTadres;
  ClearSettings();
  ClearLoopState();
  pc::DosCloseAll();
  Settings.PTTadres = mcr_address;
}

// A number as PrintNumber writes it: sign place, digits, one blank.
void AppendNumber(std::string& line, int64_t value) {
  char digits[24];
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
  std::snprintf(digits, sizeof digits, "%c%llu ", value < 0 ? '-' : ' ', magnitude);
  line += digits;
}

// The 16-bit value as unsigned, upper-case hex, no leading zeros.
void AppendHex(std::string& line, uint16_t value) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(value));
  line += digits;
}

// Print zones are 14 columns wide; the next item starts at the first zone
// start past the current column (a line starts at column 1).
void NextPrintZone(std::string& line) {
  const size_t column = line.size() + 1;
  const size_t zone_start = (column - 1) / kPrintZoneColumns * kPrintZoneColumns + kPrintZoneColumns + 1;
  line.append(zone_start - column, ' ');
}

std::string MemoryLine() {
  std::string line = "Memory = ";
  AppendNumber(line, pc::DosFreeMemory(0));
  NextPrintZone(line);
  AppendNumber(line, pc::DosFreeMemory(1));
  NextPrintZone(line);
  AppendNumber(line, pc::DosFreeMemory(2));
  return line;
}

std::string FreeFileLine() {
  std::string line = "Freefile = ";
  AppendNumber(line, pc::DosFreeFile());
  return line;
}

void BuildReport(std::string (&lines)[kReportLines]) {
  lines[0] = "DEBUG MODE";
  lines[1] = "----------";
  lines[2] = Settings.ConfigNote;
  lines[3] = "Unit = " + Settings.Unit;
  lines[kMemoryLine] = MemoryLine();
  lines[kFreeFileLine] = FreeFileLine();
  lines[6] = "Com 1&2 = &H";
  AppendHex(lines[6], Settings.PortBase);
  lines[6] += ", &H";
  AppendHex(lines[6], Com2Base);
  lines[7] = "Config active COM-port = " + Settings.ComPortText;
  lines[8] = "PTTadres = &H";
  AppendHex(lines[8], Settings.PTTadres);
  lines[9] = "Hamcom address = &H";
  AppendHex(lines[9], Settings.HamcomAddress);
  lines[10] = "Scans = ";
  AppendNumber(lines[10], Settings.Scans);
  lines[11] = "Offset = " + FormatSingle(Settings.Offset) + " ";
  lines[12] = "Calibrations = ";
  for (int i = 0; i < 5; ++i) {
    if (i > 0) lines[12] += " ";
    AppendNumber(lines[12], Settings.Calibrations[i]);
  }
  lines[13] = "Forecolor = ";
  AppendNumber(lines[13], Settings.Forecolor);
  lines[14] = "Backcolor = ";
  AppendNumber(lines[14], Settings.Backcolor);
}

void WaitForKey() {
  std::string key;
  do ReadKey(key);
  while (key.empty());
}

// The file holds the same lines as the screen; the memory and file-number
// figures are taken again with the log open, so Freefile reads one more.
bool WriteDebugLog(std::string (&lines)[kReportLines]) {
  const int file = pc::DosOpen(kDebugLogName, pc::FileMode::Output);
  if (file == 0) return false;
  lines[kMemoryLine] = MemoryLine();
  lines[kFreeFileLine] = FreeFileLine();
  bool written = true;
  for (const std::string& line : lines) written = pc::DosWrite(file, line + "\r\n") && written;
  return written;
}

void ShowDebugReport() {
  SetColour(kLightGrey);
  TextWidth80();
  std::string lines[kReportLines];
  BuildReport(lines);
  for (const std::string& line : lines) PrintText(line, true);
  WaitForKey();
  const bool written = WriteDebugLog(lines);
  pc::DosCloseAll();
  if (!written || !pc::Dos.write_failure.empty()) PrintText("Debug.log could not be written", true);
  DebugReportWritten = true;
}

void ShowCredit() {
  PrintText("Zentrolo " ZENTROLO_VERSION ", an audio-frequency counter for the HamComm interface", true);
  WaitForKey();
  if (!pc::DosPrintLine("Zentrolo " ZENTROLO_VERSION " audio-frequency counter for the HamComm interface"))
    std::fprintf(stderr, "zentrolo: the printer %s could not be written (%s); the credit line was not printed\n",
                 pc::Dos.printer_path.c_str(), pc::Dos.printer_failure.c_str());
}

void ShowFarewell() {
  TextWidth80();
  SetColour(kLightGrey);
  if (!pc::VideoIsText()) SetMode(0);
  SetColour(kYellow);
  PrintText("      Zentrolo " ZENTROLO_VERSION, true);
  PrintText("      ------------", true);
  SetColour(kGreen);
  PrintText("      Audio-frequency counter for the HamComm interface", true);
  PrintText("      Thank you for measuring with Zentrolo", true);
  SetColour(kLightGrey);
  PrintText("", true);
  PrintText("    ", true);
}

}  // namespace

void ShutDown() {
  RunReport.Stop = StopReason::ShutDown;
  PublishView(ProgramView::Ending);
  SetMode(0);
  if (CommandIs("CLEAR1")) ResetProgram();
  // DEFSEG: this program never moves the segment for direct memory access,
  // so there is nothing to set back.
  if (CommandIs("NOHAMOFF"))
    PrintText("", true);
  else
    SwitchInterfaceOff();
  if (CommandIs("NODETACH"))
    PrintText("", true);
  else
    RemoveTickTimer();
  if (CommandIs("CLEAR2")) ResetProgram();
  if (CommandIs("DEBUG")) ShowDebugReport();
  if (CommandIs("AUTHOR")) ShowCredit();
  ShowFarewell();
  ReadKey();
  if (CommandIs("CLEAR3")) ResetProgram();
  // The timer's hook lives in this program and must not outlive it, so a
  // timer left in place by NODETACH goes now.
  RemoveTickTimer();
  pc::DosExit(0);
}

void EmergencyStop() {
  if (Settings.PTTadres != 0) SwitchInterfaceOff();
  RemoveTickTimer();
  // DEBUG's report is an output of the run like the others: written once the
  // program is past its start, even when the run is ended from outside.
  if (CommandIs("DEBUG") && !DebugReportWritten && RunReport.Measuring) {
    std::string lines[kReportLines];
    BuildReport(lines);
    WriteDebugLog(lines);
    pc::DosCloseAll();
    DebugReportWritten = true;
  }
}
