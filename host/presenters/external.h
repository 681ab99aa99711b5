// Running an external command (the manual) inside the window: its output on
// the text screen, the window's keys on its standard input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The DOS shell (pc::DosSetShell) for window mode: runs command through /bin/sh in a
// pseudo-terminal of 80 x 25 and returns its exit status when it ends (or
// when the run is asked to end). Runs on the counter's thread.
int RunExternalInWindow(const std::string& command);

// The folder put first on the command's PATH (the zentrolo executable's).
void SetExternalFolder(const std::string& folder);

// Window thread: true while a command runs; its keys then go to the command.
bool ExternalRunning();
// Any thread: ends a running command as the end of the run would (hang-up,
// then kill); the command's caller then goes on as after a normal end.
void EndExternal();
// A PC key (character, scan code) as the bytes a terminal sends for it.
void ExternalKey(uint8_t ch, uint8_t scan);

// The text screen as a terminal: printable characters at the cursor, CR, LF,
// backspace and tab move it, the 25th row scrolls, escape sequences are
// dropped, a UTF-8 character outside ASCII shows as "?".
struct TextTerminal {
  int row = 0;
  int column = 0;
  enum class Escape { None, Start, Control, String, StringEnd } escape = Escape::None;
};
void TerminalWrite(TextTerminal* terminal, const char* bytes, size_t length);
