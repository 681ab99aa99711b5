// The keys typed on a terminal, as the PC keyboard gives them.
#pragma once
#include <string>
#include <vector>

#include "pc/keyboard.h"

// Terminal bytes -> PC keys (ESC 27, Enter 13, Backspace 8, F1 / Page Up /
// Page Down as NUL + scan code, printable characters as typed). Decodes
// *pending and removes the bytes it used. An escape sequence cut off at the
// end is kept for the next call unless timed_out (no more bytes came in
// time), when a lone ESC becomes the ESC key. Returns true when bytes were
// kept waiting for more.
bool DecodeTerminalKeys(std::string* pending, bool timed_out, std::vector<pc::KeyPress>* keys);
