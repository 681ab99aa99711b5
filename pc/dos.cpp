#include "pc/dos.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/new_file.h"

namespace pc {

DosState Dos;

namespace {

constexpr int kEndOfFileMark = 0x1A;

struct OpenFile {
  std::FILE* file = nullptr;
  FileMode mode = FileMode::Input;
  NewFile output;   // FileMode::Output: the new file beside the name
};
OpenFile files[kMaxFiles + 1];

std::FILE* InputFile(int number) {
  if (number < 1 || number > kMaxFiles) return nullptr;
  OpenFile& f = files[number];
  return f.file && f.mode == FileMode::Input ? f.file : nullptr;
}

bool SameLetters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// DOS file names have no case: a file copied from a DOS disk as CONFIG.CFG
// is config.cfg. The exact name comes first; else the first name in the
// current directory, in sorted order, that differs from it only in case.
std::string DosNameInAnyCase(const std::string& name) {
  std::error_code error;
  if (std::filesystem::symlink_status(name, error).type() != std::filesystem::file_type::not_found) return name;
  std::string found;
  for (std::filesystem::directory_iterator entry(".", error), end; !error && entry != end; entry.increment(error)) {
    const std::string candidate = entry->path().filename().string();
    if (SameLetters(candidate, name) && (found.empty() || candidate < found)) found = candidate;
  }
  return found.empty() ? name : found;
}

void DosReset() {
  DosCloseAll();
  DosDropPreparedOutput();
  Dos.command_tail.clear();
  Dos.failed_file.clear();
  Dos.failed_directory.clear();
  Dos.failed_reason.clear();
  Dos.failed_missing = false;
  Dos.write_failure.clear();
  Dos.printer_failure.clear();
  Dos.run_ends_ns = INT64_MAX;
  Dos.last_input_file.clear();
  Dos.last_input_directory.clear();
}

int DosFreeFile() {
  for (int n = 1; n <= kMaxFiles; ++n)
    if (!files[n].file) return n;
  return 0;
}

namespace {

void NoteOpenFailure(const std::string& name, const std::string& reason, bool missing) {
  std::error_code error;
  Dos.failed_file = name;
  Dos.failed_directory = std::filesystem::current_path(error).string();
  Dos.failed_reason = reason;
  Dos.failed_missing = missing;
}

void NoteWriteFailure(const NewFile& output) {
  if (Dos.write_failure.empty()) Dos.write_failure = output.target + ": " + output.failure;
}

// Only a regular file (or a link to one) is read: a directory is no file, a
// pipe or socket would hold the open for ever, and a device is no settings.
std::FILE* OpenInput(const std::string& name) {
  std::string not_regular = NotRegularReason(name);
  if (!not_regular.empty()) {
    NoteOpenFailure(name, not_regular, false);
    return nullptr;
  }
  errno = 0;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) NoteOpenFailure(name, std::strerror(errno), errno == ENOENT);
  return file;
}

// An output made at the start (its new file, checked and locked), taken by
// the first DosOpen of its name.
NewFile prepared;

}  // namespace

bool DosPrepareOutput(const std::string& name, std::string* failure) {
  NewFileAbandon(&prepared);
  if (NewFileOpen(&prepared, name)) return true;
  *failure = prepared.failure;
  prepared = NewFile{};
  return false;
}

void DosDropPreparedOutput() {
  NewFileAbandon(&prepared);
  prepared = NewFile{};
}

int DosOpen(const std::string& given_name, FileMode mode) {
  const std::string name = mode == FileMode::Input ? DosNameInAnyCase(given_name) : given_name;
  int number = DosFreeFile();
  if (number == 0) return 0;
  OpenFile& slot = files[number];
  slot = OpenFile{};
  slot.mode = mode;
  if (mode == FileMode::Input) {
    slot.file = OpenInput(name);
    std::error_code error;
    if (slot.file) Dos.last_input_file = name;
    if (slot.file) Dos.last_input_directory = std::filesystem::current_path(error).string();
  } else if (prepared.file && prepared.target == name) {
    slot.output = prepared;
    prepared = NewFile{};
    slot.file = slot.output.file;
  } else if (NewFileOpen(&slot.output, name)) {
    slot.file = slot.output.file;
  } else {
    NoteWriteFailure(slot.output);
  }
  if (slot.file) return number;
  slot = OpenFile{};
  return 0;
}

void DosClose(int number) {
  if (number < 1 || number > kMaxFiles || !files[number].file) return;
  OpenFile& f = files[number];
  if (f.mode == FileMode::Output) {
    if (!NewFileCommit(&f.output)) {
      NoteWriteFailure(f.output);
      NewFileAbandon(&f.output);
    }
  } else {
    std::fclose(f.file);
  }
  f = OpenFile{};
}

void DosCloseAll() {
  for (int n = 1; n <= kMaxFiles; ++n) DosClose(n);
}

void DosAbandonAll() {
  DosDropPreparedOutput();
  for (OpenFile& f : files) {
    if (f.mode == FileMode::Output)
      NewFileAbandon(&f.output);
    else if (f.file)
      std::fclose(f.file);
    f = OpenFile{};
  }
}

int DosReadByte(int number) {
  std::FILE* file = InputFile(number);
  if (!file) return -1;
  int c = std::fgetc(file);
  if (c == kEndOfFileMark) {
    std::ungetc(c, file);
    return -1;
  }
  return c == EOF ? -1 : c;
}

int DosPeekByte(int number) {
  std::FILE* file = InputFile(number);
  if (!file) return -1;
  int c = std::fgetc(file);
  if (c == EOF) return -1;
  std::ungetc(c, file);
  return c == kEndOfFileMark ? -1 : c;
}

bool DosEof(int number) { return DosPeekByte(number) < 0; }

bool DosWrite(int number, const std::string& text) {
  if (number < 1 || number > kMaxFiles) return false;
  OpenFile& f = files[number];
  if (!f.file || f.mode != FileMode::Output) return false;
  return NewFileWrite(&f.output, text.data(), text.size()) && NewFileFlush(&f.output);
}

// The stack is the machine's own: a fixed 8 MiB.
int64_t DosFreeMemory(int which) {
  if (which == 2) return 8 * 1024 * 1024;
  return Dos.free_memory ? Dos.free_memory(which) : 0;
}

bool DosPrintLine(const std::string& line) {
  Dos.printer_failure.clear();
  if (Dos.print_line) return Dos.print_line(line);
  Dos.printer_failure = "no printer is attached";
  return false;
}

// The machine waits while the command runs; paced time then takes up the
// real time it spent, as the PC's own clock ran on.
int DosRunCommand(const std::string& command) {
  if (!Dos.shell) return -1;
  int status = Dos.shell(command);
  ClockCatchUp();
  return status;
}

int64_t DosCommandTimeLeftNs() {
  if (Dos.run_ends_ns == INT64_MAX) return INT64_MAX;
  return Dos.run_ends_ns > Now() ? Dos.run_ends_ns - Now() : 0;
}

void DosExit(int status) {
  DosCloseAll();
  throw ProgramEnd{status};
}

}  // namespace pc
