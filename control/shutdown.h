// The orderly way out: text screen, interface off, timer removed, the exit
// keywords, the debug report and the farewell screen.
#pragma once

[[noreturn]] void ShutDown();
// For an end the host forces (a signal, the window closed): the interface off
// and the timer removed, nothing shown.
void EmergencyStop();
