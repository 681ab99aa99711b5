// The line display: the counter's readings as text in a terminal, keys from
// the terminal's keyboard.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host/reading_texts.h"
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
