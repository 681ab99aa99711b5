// config.cfg is read as BASIC's LINE INPUT# and INPUT# read a sequential
// file: 41 lines at fixed places, each either a whole line or one item.
// Then come the port choice, the checks with their fall-backs and the
// command tail.
#include "control/config.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "display/screen.h"
#include "display/stop.h"
#include "pc/dos.h"
#include "records/number_text.h"
#include "records/settings.h"

namespace {

constexpr char kFileName[] = "config.cfg";
constexpr int kLastLine = 41;
// A line or item is kept whole, but a read ends here even without a line
// end, so that no file, however endless, holds the start-up for long.
constexpr size_t kMaxBytesPerRead = size_t{1} << 20;

constexpr char kLine3Message[] = "Error in configuration file: line 3 must begin with ;";
constexpr char kEditorMessage[] = "Error in configuration file. Check the CONFIG.CFG file in your editor.";

enum class ReadAs { WholeLine, WholeNumber, RealNumber, TextItem };
// Whether the file may end after a line, and whether that ending beeps.
enum class MayEnd { No, WithBeep, Silently };

struct LineRule {
  int line;
  ReadAs read_as;
  MayEnd may_end;
};

// Every line not listed here is a whole line after which the file may not end.
constexpr LineRule kLineRules[] = {
    {3, ReadAs::WholeLine, MayEnd::WithBeep},     {5, ReadAs::WholeLine, MayEnd::WithBeep},
    {8, ReadAs::WholeNumber, MayEnd::WithBeep},   {11, ReadAs::WholeNumber, MayEnd::WithBeep},
    {14, ReadAs::WholeNumber, MayEnd::WithBeep},  {17, ReadAs::WholeNumber, MayEnd::WithBeep},
    {20, ReadAs::WholeNumber, MayEnd::WithBeep},  {23, ReadAs::WholeNumber, MayEnd::WithBeep},
    {26, ReadAs::WholeNumber, MayEnd::WithBeep},  {29, ReadAs::TextItem, MayEnd::No},
    {31, ReadAs::WholeLine, MayEnd::WithBeep},    {32, ReadAs::TextItem, MayEnd::WithBeep},
    {34, ReadAs::WholeLine, MayEnd::WithBeep},    {35, ReadAs::RealNumber, MayEnd::Silently},
    {37, ReadAs::WholeLine, MayEnd::WithBeep},    {38, ReadAs::WholeNumber, MayEnd::Silently},
    {40, ReadAs::WholeLine, MayEnd::WithBeep},    {41, ReadAs::WholeNumber, MayEnd::No},
};

// The two texts that are not fields of Settings themselves.
struct ReadTexts {
  std::string unit;
  std::string fast_word;
};

int config_file = 0;

LineRule RuleFor(int line) {
  for (const LineRule& rule : kLineRules)
    if (rule.line == line) return rule;
  return {line, ReadAs::WholeLine, MayEnd::No};
}

int Peek() { return pc::DosPeekByte(config_file); }
int Take() { return pc::DosReadByte(config_file); }
bool IsLineEnd(int byte) { return byte == '\r' || byte == '\n'; }

// CR LF ends a line; a bare CR or a bare LF counts as a line end too.
void TakeLineEnd() {
  if (Take() == '\r' && Peek() == '\n') Take();
}

void Keep(std::string& text, int byte) { text.push_back(static_cast<char>(byte)); }

// A read that starts at the end of the file finds nothing: a fatal stop.
void RequireMoreInput() {
  if (pc::DosEof(config_file)) StopWithReport(StopReason::PastEndOfFile);
}

void ReadWholeLine(std::string& text) {
  text.clear();
  RequireMoreInput();
  for (size_t taken = 0; taken < kMaxBytesPerRead; ++taken) {
    const int byte = Peek();
    if (byte < 0) return;
    if (IsLineEnd(byte)) {
      TakeLineEnd();
      return;
    }
    Keep(text, Take());
  }
}

// A number ends at a blank as well; a text only at a comma or the line end.
bool EndsBareItem(ReadAs read_as, int byte) {
  return byte < 0 || byte == ',' || IsLineEnd(byte) || (read_as != ReadAs::TextItem && byte == ' ');
}

enum class ItemState { LeadingBlanks, Quoted, Bare, TrailingBlanks, Done };

// One item: blanks before it skipped, then the item, then blanks and one
// comma or line end. Any other character after the item stays in place, and
// the rest of the line is read as the next line.
void ReadItem(ReadAs read_as, std::string& item) {
  item.clear();
  RequireMoreInput();
  ItemState state = ItemState::LeadingBlanks;
  for (size_t steps = 0; state != ItemState::Done && steps < kMaxBytesPerRead; ++steps) {
    const int byte = Peek();
    switch (state) {
      case ItemState::LeadingBlanks:
        if (byte == ' ') {
          Take();
        } else if (byte == '"' && read_as == ReadAs::TextItem) {
          Take();
          state = ItemState::Quoted;
        } else {
          state = ItemState::Bare;
        }
        break;
      case ItemState::Quoted:
        if (byte < 0) state = ItemState::Done;
        else if (Take() == '"') state = ItemState::TrailingBlanks;
        else Keep(item, byte);
        break;
      case ItemState::Bare:
        if (EndsBareItem(read_as, byte)) state = ItemState::TrailingBlanks;
        else Keep(item, Take());
        break;
      case ItemState::TrailingBlanks:
        if (byte == ' ') {
          Take();
          break;
        }
        if (byte == ',') Take();
        else if (IsLineEnd(byte)) TakeLineEnd();
        state = ItemState::Done;
        break;
      case ItemState::Done:
        break;
    }
  }
}

// A whole number beyond 16 bits reads as -32768, which every check refuses;
// an item without a number reads 0.
int16_t WholeNumberValue(const std::string& item) {
  const double value = std::nearbyint(ReadNumberText(item));
  if (!(value >= INT16_MIN && value <= INT16_MAX)) return INT16_MIN;
  return static_cast<int16_t>(value);
}

float RealNumberValue(const std::string& item) {
  const double value = ReadNumberText(item);
  if (!(std::fabs(value) <= FLT_MAX)) return value < 0 ? -HUGE_VALF : HUGE_VALF;
  return static_cast<float>(value);
}

int16_t& WholeNumberField(int line) {
  switch (line) {
    case 8: return Settings.Forecolor;
    case 11: return Settings.Backcolor;
    case 38: return Settings.HzOffset;
    case 41: return Settings.ScreenMode;
    default: return Settings.Calibrations[(line - 14) / 3];
  }
}

void StoreValue(int line, ReadAs read_as, const std::string& text, ReadTexts& texts) {
  switch (read_as) {
    case ReadAs::WholeNumber: WholeNumberField(line) = WholeNumberValue(text); break;
    case ReadAs::RealNumber: Settings.Offset = RealNumberValue(text); break;
    case ReadAs::TextItem: (line == 29 ? texts.unit : texts.fast_word) = text; break;
    case ReadAs::WholeLine:
      if (line == 2) Settings.ConfigNote = text;
      if (line == 5) Settings.ComPortText = text;
      break;
  }
}

bool BeginsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// Lines 3, 4, 28 and 30 guard against a file that is not this program's or
// whose lines have shifted.
void CheckReservedLine(int line, const std::string& text) {
  if (line == 3 && !BeginsWith(text, ";")) {
    Beep();
    StopWithMessage(kLine3Message);
  }
  if (line == 4 && BeginsWith(text, ";*")) {
    Beep();
    StopWithMessage(kEditorMessage);
  }
  if ((line == 28 || line == 30) && !BeginsWith(text, ";")) StopWithMessage(kEditorMessage, true);
}

void ReadConfigLines(ReadTexts& texts) {
  std::string text;
  for (int line = 1; line <= kLastLine; ++line) {
    const LineRule rule = RuleFor(line);
    if (rule.read_as == ReadAs::WholeLine) ReadWholeLine(text);
    else ReadItem(rule.read_as, text);
    StoreValue(line, rule.read_as, text, texts);
    CheckReservedLine(line, text);
    if (rule.may_end != MayEnd::No && pc::DosEof(config_file)) {
      if (rule.may_end == MayEnd::WithBeep) Beep();
      return;
    }
  }
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The port is a decimal number or an "&H" hexadecimal one; any other text,
// octal included, and a value that is no 16-bit address give 0.
uint16_t PortNumber(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const std::string number = text.substr(first);
  const bool hexadecimal = number.size() > 1 && number[0] == '&' && (number[1] == 'H' || number[1] == 'h');
  if (number[0] == '&' && !hexadecimal) return 0;
  const double value = std::nearbyint(ReadNumberText(number));
  if (!(value >= 0 && value <= UINT16_MAX)) return 0;
  return static_cast<uint16_t>(value);
}

void ChoosePort() {
  const std::string& text = Settings.ComPortText;
  if (text.size() <= 2) return;
  const std::string upper = UpperCase(text);
  if (upper == "COM2") Settings.PortBase = Com2Base;
  else if (upper != "COM1") Settings.PortBase = PortNumber(text);
}

void CheckRange(int16_t& value, int low, int high, int16_t fall_back) {
  if (value >= low && value <= high) return;
  value = fall_back;
  Beep();
}

void CheckColoursAndGates(const int16_t (&start_gates)[5]) {
  CheckRange(Settings.Forecolor, 1, 15, 14);
  CheckRange(Settings.Backcolor, 0, 15, 4);
  for (int i = 0; i < 5; ++i) CheckRange(Settings.Calibrations[i], 10, 32100, start_gates[i]);
}

// The unit keeps its own blanks and gets one more in front of it.
void SetUnit(const std::string& text) {
  const size_t length = TrimBlanks(text).size();
  if (length == 0 || length > 3) {
    Settings.Unit = " Hz";
    Beep();
    return;
  }
  Settings.Unit = " " + text;
}

void TakeCommandWord() {
  Settings.CommandWord = TrimBlanks(UpperCase(pc::Dos.command_tail));
  if (Settings.CommandWord == "FAST") Settings.FastCounting = true;
}

void CheckFactorOffsetAndMode() {
  if (!(Settings.Offset >= -1000.0f && Settings.Offset <= 1000.0f) || Settings.Offset == 0.0f) {
    Settings.Offset = 1.0f;
    Beep();
  }
  CheckRange(Settings.HzOffset, -1000, 10000, 0);
  if (Settings.ScreenMode < 1 || Settings.ScreenMode > 4) Settings.ScreenMode = 1;
}

}  // namespace

void LoadSettings() {
  SetStartValues();
  int16_t start_gates[5];
  for (int i = 0; i < 5; ++i) start_gates[i] = Settings.Calibrations[i];
  ReadTexts texts{Settings.Unit, ""};

  config_file = pc::DosOpen(kFileName, pc::FileMode::Input);
  if (config_file == 0) StopWithReport(StopReason::FileNotFound);
  if (pc::DosEof(config_file)) Beep();
  else ReadConfigLines(texts);
  pc::DosClose(config_file);
  config_file = 0;

  ChoosePort();
  CheckColoursAndGates(start_gates);
  // The run starts in the first precision step, so with its configured gate.
  Settings.Scans = Settings.Calibrations[0];
  SetUnit(texts.unit);
  Settings.FastCounting = UpperCase(TrimBlanks(texts.fast_word)) == "FAST";
  TakeCommandWord();
  CheckFactorOffsetAndMode();
}
