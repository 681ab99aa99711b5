// DOS services the program uses: the command tail, numbered text files in
// the current directory, the free-memory figures, one printer line, running
// a command, and terminate.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

constexpr int kMaxFiles = 15;

// An output file the host made for DOS: written beside its name and put in
// its place when complete. Its record is the host's.
struct DosOutput;

// What the host's system does for DOS, attached by the session (DosAttach).
// A service left null is missing: memory reads 0, a command cannot run
// (status -1), nothing is printed, no output file can be made, and every
// input file counts as a regular one.
struct DosServices {
  // Free memory in bytes for arrays (0) and text (1).
  int64_t (*free_memory)(int which) = nullptr;
  // Runs an external command; its status as system(3) gives it.
  int (*shell)(const std::string& command) = nullptr;
  // One line on the printer at Dos.printer_path; false with
  // Dos.printer_failure saying why not.
  bool (*print_line)(const std::string& line) = nullptr;
  // Checks the name and makes its new file; null with *failure saying why,
  // nothing left behind.
  DosOutput* (*make_output)(const std::string& name, std::string* failure) = nullptr;
  // A checked write, handed to the system; false with *failure from the
  // first failure on.
  bool (*write_output)(DosOutput* file, const std::string& text, std::string* failure) = nullptr;
  // Complete: put in place under its name; false with *failure when it
  // cannot be (the name keeps what it had). The file is let go either way.
  bool (*finish_output)(DosOutput* file, std::string* failure) = nullptr;
  // Unfinished: removed, the name keeps what it had; the file is let go.
  void (*abandon_output)(DosOutput* file) = nullptr;
  // "" when an input file is a regular file (or a link to one) or cannot
  // be looked at, else why not ("is a directory, not a regular file").
  std::string (*not_regular)(const std::string& path) = nullptr;
};

struct DosState {
  std::string command_tail;
  std::string printer_path = "/dev/lp0";
  // A file the user named is made when missing; otherwise the printer must
  // be there as a character device. Nothing is ever made under /dev.
  bool printer_may_be_made = false;
  std::string printer_failure;      // why the last line was not printed
  // The machine time at which the host ends the run (--run-for); a command
  // still running then is ended first. INT64_MAX: no end is planned.
  int64_t run_ends_ns = INT64_MAX;
  // The last file that could not be opened, for the host's hint on stderr:
  // where it was looked for, why (strerror's words or "is a directory, not a
  // regular file"), and whether it is simply not there.
  std::string failed_file;
  std::string failed_directory;
  std::string failed_reason;
  bool failed_missing = false;
  // The last input file opened, and where: the one a read past its end was in.
  std::string last_input_file;
  std::string last_input_directory;
  // The first output file that could not be written, as "PATH: REASON".
  std::string write_failure;
};
extern DosState Dos;

void DosReset();

// The host's services, kept over resets until attached again.
void DosAttach(const DosServices& services);
const DosServices& DosAttached();
// How commands run from now on (the presenter decides: in a window, on the
// terminal); returns the shell it replaces.
using DosShell = int (*)(const std::string& command);
DosShell DosSetShell(DosShell shell);

// Files: number 1 to kMaxFiles; 0 when the file cannot be opened. An input
// file whose exact name is missing is found in any case of it, as DOS would.
// An output file is written beside its name and put in its place when closed.
enum class FileMode { Input, Output };
int DosFreeFile();
int DosOpen(const std::string& name, FileMode mode);
// The name of the file in the current directory that DosOpen reads for name:
// name itself when it exists or nothing matches.
std::string DosNameInAnyCase(const std::string& name);
// An output file made now, at the start (so that a name that cannot be
// written is found before the run), and taken by the first DosOpen of that
// name; false with *failure saying why.
bool DosPrepareOutput(const std::string& name, std::string* failure);
// The prepared output, when no DosOpen took it, removed; its name keeps
// what it had.
void DosDropPreparedOutput();
void DosClose(int number);
void DosCloseAll();
// For a run ended from outside: every file closed, an output file unfinished
// removed (its name keeps what it had).
void DosAbandonAll();
// Next byte, or -1 at the end of the file (a DOS text file also ends at 1Ah).
int DosReadByte(int number);
int DosPeekByte(int number);
bool DosEof(int number);
bool DosWrite(int number, const std::string& text);

// Free memory for arrays, free text space and free stack space, in bytes.
int64_t DosFreeMemory(int which);

// One line to the printer; false when it cannot be written.
bool DosPrintLine(const std::string& line);

int DosRunCommand(const std::string& command);
// For the shell hook, as a command starts: how long it may run before the
// run's planned end, in nanoseconds (the machine's time goes on with the
// wall clock while a command holds it); INT64_MAX when no end is planned.
int64_t DosCommandTimeLeftNs();

// Ends the program with this exit status (throws ProgramEnd).
[[noreturn]] void DosExit(int status);

}  // namespace pc
