#include "views/test_mode.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "display/main_screen.h"
#include "display/screen.h"
#include "measure/hamcomm.h"
#include "records/colours.h"
#include "records/loop_state.h"
#include "records/number_text.h"
#include "records/settings.h"
#include "views/signal_view.h"

TestModeRecord TestMode;

namespace {

constexpr std::string_view kKeyword = "TEST";
constexpr double kHighestPortBase = 32767.0;
constexpr int kEraseColour = kBlack;
std::string HexText(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// "TEST" anywhere in the command word asks for the test mode; the text after
// the fourth character, when there is any, names the port. An address that
// reads as 0 or less, or does not fit a 16-bit signed base, asks for nothing.
bool TestModeRequested() {
  TestMode.AddressGiven = false;
  TestMode.TestAddressText.clear();
  if (Settings.FastCounting) return false;
  const std::string& word = Settings.CommandWord;
  if (word.find(kKeyword) == std::string::npos) return false;
  if (word.size() == kKeyword.size()) return true;

  TestMode.AddressGiven = true;
  TestMode.TestAddressText = TrimBlanks(std::string_view(word).substr(kKeyword.size()));
  const double value = ReadNumberText(TestMode.TestAddressText);
  if (!(value > 0.0)) return false;
  const double base = std::nearbyint(value);
  if (base > kHighestPortBase) return false;
  Settings.PortBase = static_cast<uint16_t>(base);
  SwitchInterfaceOn();
  return true;
}

void RunTestMode() {
  DrawHelpBar(false);
  SetColour(kYellow);
  MoveCursor(19, 6);
  if (TestMode.AddressGiven)
    PrintText("Reading on COM-address: " + TestMode.TestAddressText, true);
  else
    PrintText("Reading on COM-address: &H" + HexText(Settings.PortBase), true);
  MoveCursor(22, 2);
  PrintText(" * * * * *  T E S T M O D E * * * * * ", true);

  // The step after the ESC read still runs; every other key is ignored.
  while (!(CurrentKey.size() == 1 && CurrentKey[0] == kKeyEsc)) {
    ReadKey(CurrentKey);
    StepTrace(kEraseColour);
  }
}
