// The orderly way out: text screen, interface off, timer removed, the exit
// keywords, the debug report and the farewell screen.
#pragma once

[[noreturn]] void ShutDown();
// For an end the host forces (a signal): the interface off, the timer
// removed and, with DEBUG once the program is past its start, the report
// written to Debug.log; nothing shown.
void EmergencyStop();
