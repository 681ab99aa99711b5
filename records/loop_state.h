// State of the counting loops, kept for the whole run.
#pragma once
#include <cstdint>
#include <string>

// The key read at the start of the current cycle: empty, one character, or
// NUL followed by the scan code.
extern std::string CurrentKey;
// Edges of the current gate. Widened to 32 bits: a modern PC polls fast
// enough to pass 32 767 edges in a one-second gate.
extern int32_t EdgeCount;
extern float EdgeSum;
extern int32_t LastCount;
extern float LastSum;
extern std::string LastText;
// DEBUG's report is in Debug.log already (an end forced afterwards writes
// it no more).
extern bool DebugReportWritten;

void ClearLoopState();
