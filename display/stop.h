// A stop during start-up: the tick timer removed, the report, exit status 1.
// Each stop says why in RunReport.
#pragma once
#include <string>

#include "records/run_report.h"

// FileNotFound or PastEndOfFile: the report ("File not found", "Input past
// end of file"), then "Hit any key to return to system", the keyboard
// emptied and one key awaited.
[[noreturn]] void StopWithReport(StopReason reason);
// A message of the configuration reader, with a beep after it when asked;
// no key is awaited.
[[noreturn]] void StopWithMessage(const std::string& message, bool beep_after = false);
