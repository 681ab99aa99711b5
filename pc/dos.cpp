#include "pc/dos.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pc/clock.h"
#include "pc/cpu.h"

namespace pc {

DosState Dos;

namespace {

constexpr int kEndOfFileMark = 0x1A;

DosServices services;

struct OpenFile {
  FileMode mode = FileMode::Input;
  std::FILE* input = nullptr;
  DosOutput* output = nullptr;   // the host's new file beside the name
  std::string name;
  bool open() const { return input || output; }
};
OpenFile files[kMaxFiles + 1];

std::FILE* InputFile(int number) {
  if (number < 1 || number > kMaxFiles) return nullptr;
  return files[number].input;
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

void DosAttach(const DosServices& attached) { services = attached; }

const DosServices& DosAttached() { return services; }

DosShell DosSetShell(DosShell shell) {
  const DosShell replaced = services.shell;
  services.shell = shell;
  return replaced;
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
    if (!files[n].open()) return n;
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

void NoteWriteFailure(const std::string& name, const std::string& failure) {
  if (Dos.write_failure.empty()) Dos.write_failure = name + ": " + failure;
}

// Only a regular file (or a link to one) is read: a directory is no file, a
// pipe or socket would hold the open for ever, and a device is no settings.
std::FILE* OpenInput(const std::string& name) {
  const std::string not_regular = services.not_regular ? services.not_regular(name) : "";
  if (!not_regular.empty()) {
    NoteOpenFailure(name, not_regular, false);
    return nullptr;
  }
  errno = 0;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) NoteOpenFailure(name, std::strerror(errno), errno == ENOENT);
  return file;
}

DosOutput* MakeOutput(const std::string& name, std::string* failure) {
  if (services.make_output) return services.make_output(name, failure);
  *failure = "no file system is attached";
  return nullptr;
}

void AbandonOutput(DosOutput** output) {
  if (*output && services.abandon_output) services.abandon_output(*output);
  *output = nullptr;
}

// An output made at the start (its new file, checked and locked), taken by
// the first DosOpen of its name.
DosOutput* prepared = nullptr;
std::string prepared_name;

}  // namespace

bool DosPrepareOutput(const std::string& name, std::string* failure) {
  DosDropPreparedOutput();
  prepared = MakeOutput(name, failure);
  if (prepared) prepared_name = name;
  return prepared != nullptr;
}

void DosDropPreparedOutput() {
  AbandonOutput(&prepared);
  prepared_name.clear();
}

int DosOpen(const std::string& given_name, FileMode mode) {
  const std::string name = mode == FileMode::Input ? DosNameInAnyCase(given_name) : given_name;
  int number = DosFreeFile();
  if (number == 0) return 0;
  OpenFile& slot = files[number];
  slot = OpenFile{};
  slot.mode = mode;
  slot.name = name;
  if (mode == FileMode::Input) {
    slot.input = OpenInput(name);
    std::error_code error;
    if (slot.input) Dos.last_input_file = name;
    if (slot.input) Dos.last_input_directory = std::filesystem::current_path(error).string();
  } else if (prepared && prepared_name == name) {
    slot.output = prepared;
    prepared = nullptr;
    prepared_name.clear();
  } else {
    std::string failure;
    slot.output = MakeOutput(name, &failure);
    if (!slot.output) NoteWriteFailure(name, failure);
  }
  if (slot.open()) return number;
  slot = OpenFile{};
  return 0;
}

void DosClose(int number) {
  if (number < 1 || number > kMaxFiles || !files[number].open()) return;
  OpenFile& f = files[number];
  std::string failure;
  if (f.input) std::fclose(f.input);
  else if (services.finish_output && !services.finish_output(f.output, &failure)) NoteWriteFailure(f.name, failure);
  f = OpenFile{};
}

void DosCloseAll() {
  for (int n = 1; n <= kMaxFiles; ++n) DosClose(n);
}

void DosAbandonAll() {
  DosDropPreparedOutput();
  for (OpenFile& f : files) {
    AbandonOutput(&f.output);
    if (f.input) std::fclose(f.input);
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
  std::string failure;
  return f.output && services.write_output && services.write_output(f.output, text, &failure);
}

// The stack is the machine's own: a fixed 8 MiB.
int64_t DosFreeMemory(int which) {
  if (which == 2) return 8 * 1024 * 1024;
  return services.free_memory ? services.free_memory(which) : 0;
}

bool DosPrintLine(const std::string& line) {
  Dos.printer_failure.clear();
  if (services.print_line) return services.print_line(line);
  Dos.printer_failure = "no printer is attached";
  return false;
}

// The machine waits while the command runs; paced time then takes up the
// real time it spent, as the PC's own clock ran on.
int DosRunCommand(const std::string& command) {
  if (!services.shell) return -1;
  int status = services.shell(command);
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
