// The line display: the counter's readings as text in a terminal, keys from
// the terminal's keyboard.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host/presenters/reading_texts.h"
#include "host/readings/readings.h"
#include "host/presenters/terminal.h"
#include "host/presenters/terminal_keys.h"
#include "pc/keyboard.h"

class Input;

// Main thread, until *finished: prints each reading as it changes to out (one
// line rewritten in place on a terminal, one line per change otherwise) and
// feeds the keys typed on standard input to the BIOS keyboard buffer.
// While the input cannot be read, the status line says so (Input::Trouble);
// input may be null.
void RunLineDisplay(const std::atomic<bool>* finished, std::FILE* out = stdout, const Input* input = nullptr);

// The DOS shell (pc::DosSetShell) for the line display: the command gets the terminal
// as it was (cooked mode, its own keys and output) while the line display
// pauses, then the line display goes on. Runs on the counter's thread.
int RunExternalInTerminal(const std::string& command);
