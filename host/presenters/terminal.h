// The terminal the program was started from: raw mode for the line display
// (no echo, keys as they are typed, Ctrl+C still a signal), given back on
// every way out and across Ctrl+Z, and handed to a command run in it.
#pragma once
#include <string>

// Raw mode on standard input when it is this process group's terminal;
// false otherwise. The first call hooks the exit, std::terminate, Ctrl+Z and
// fg, so that the terminal is never left raw.
bool EnterRawMode();

// Puts the terminal back as it was before raw mode, ending an open status
// line first (host/readings/messages.h). Safe to call any time and from a signal handler.
void RestoreTerminal();

// Runs the command through /bin/sh in a process group of its own that holds
// the terminal while it runs, so that Ctrl+C there ends the command, not the
// counter; when the run is asked to end meanwhile, the group is hung up.
// Returns the command's exit status (128 + signal when a signal ended it),
// -1 when it could not run.
int RunHoldingTheTerminal(const std::string& command);
