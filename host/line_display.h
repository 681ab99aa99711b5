// The line display: the counter's readings as text in a terminal, keys from
// the terminal's keyboard.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host/readings.h"
#include "pc/keyboard.h"

// Main thread, until *finished: prints each reading as it changes to out (one
// line rewritten in place on a terminal, one line per change otherwise) and
// feeds the keys typed on standard input to the BIOS keyboard buffer.
void RunLineDisplay(const std::atomic<bool>* finished, std::FILE* out = stdout);

// The pc::Dos.shell hook for the line display: the command gets the terminal
// as it was (cooked mode, its own keys and output) while the line display
// pauses, then the line display goes on. Runs on the counter's thread.
int RunExternalInTerminal(const std::string& command);

// Puts the terminal back as it was before raw mode. Safe to call any time and
// from a signal handler; also runs at exit.
void RestoreTerminal();

// Terminal bytes -> PC keys (ESC 27, Enter 13, Backspace 8, F1 / Page Up /
// Page Down as NUL + scan code, printable characters as typed). Decodes
// *pending and removes the bytes it used. An escape sequence cut off at the
// end is kept for the next call unless timed_out (no more bytes came in
// time), when a lone ESC becomes the ESC key. Returns true when bytes were
// kept waiting for more.
bool DecodeTerminalKeys(std::string* pending, bool timed_out, std::vector<pc::KeyPress>* keys);

// The text shown for a reading, e.g. "1000 Hz   1 Hz step   1000.2500 Hz
// mean 1000.2500 sd 0.0003 (n=10)   HOLD"; the reciprocal and average parts
// only when the reading has them.
std::string ReadingLine(const ReadingSnapshot& reading);

// The reciprocal reading, e.g. "1000.2500 Hz"; "" without one.
std::string ReciprocalText(const ReadingSnapshot& reading);
// The running average, e.g. "mean 1000.2500 sd 0.0003 (n=10)"; "" without one.
std::string AverageText(const ReadingSnapshot& reading);
