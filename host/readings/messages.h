// Messages on standard error, and the line display's status line they share
// a terminal with. A message is one whole line written in one piece: where
// the status line is on the same terminal, the message takes the status
// line's place and the line display draws the status line again under it.
// Nothing here waits on another thread.
#pragma once
#include <cstdarg>

// Writes one message, printf-style; the format ends with its line end.
// Any thread.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SayV(const char* format, va_list arguments);

// The line display's status line: the descriptor it is written to while the
// line display shows it on a terminal (-1 when none), and whether it is
// open (written without its line end).
void SetStatusLineOutput(int fd);
void NoteStatusLineOpen(bool open);
// Ends an open status line with a line end. Any thread, and signal handlers.
void EndStatusLine();
// True once since a message took the status line's place: the line display
// draws it again.
bool TakeStatusLineRedraw();
