// A stop during start-up: the tick timer removed, the report, exit status 1.
#pragma once
#include <string>

// "File not found" or "Input past end of file": the report, then
// "Hit any key to return to system", the keyboard emptied and one key awaited.
[[noreturn]] void StopWithReport(const std::string& report);
// A message of the configuration reader, with a beep after it when asked;
// no key is awaited.
[[noreturn]] void StopWithMessage(const std::string& message, bool beep_after = false);
