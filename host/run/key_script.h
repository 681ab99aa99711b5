// Key presses at machine times (--keys), and machine-time texts like "2.5s".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ScriptedKey {
  int64_t at_ns;
  uint8_t ch;
  uint8_t scan;
};

// "300ms", "2.5s", "1min" or "1m", "24h", "250us"; false when the text is not a time.
bool ParseMachineTime(const std::string& text, int64_t* ns);
// "AT=KEY" items separated by commas; KEY is one printable character or
// esc, space, enter, f1, pgup, pgdn, comma. Sorted by time on return.
bool ParseKeyScript(const std::string& script, std::vector<ScriptedKey>* keys, std::string* error);
