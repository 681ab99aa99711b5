// The test mode: the raw trace of any port address, until ESC.
#pragma once
#include <string>

// What the keyword check leaves for the test screen.
struct TestModeRecord {
  // The command word is longer than the keyword: an address was written.
  bool AddressGiven = false;
  // The part of the command word after "TEST", blanks trimmed.
  std::string TestAddressText;
};
extern TestModeRecord TestMode;

// The keyword check of the mode choice: true when the test mode is to run
// (and then the test address, if any, is in force).
bool TestModeRequested();
// Until ESC; the program then shuts down.
void RunTestMode();
