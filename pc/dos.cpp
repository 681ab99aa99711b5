#include "pc/dos.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pc/cpu.h"

namespace pc {

DosState Dos;

namespace {

constexpr int kEndOfFileMark = 0x1A;

struct OpenFile {
  std::FILE* file = nullptr;
  FileMode mode = FileMode::Input;
};
OpenFile files[kMaxFiles + 1];

std::FILE* InputFile(int number) {
  if (number < 1 || number > kMaxFiles) return nullptr;
  OpenFile& f = files[number];
  return f.file && f.mode == FileMode::Input ? f.file : nullptr;
}

// Reads one field of /proc/meminfo-style text, in bytes; 0 when absent.
int64_t MemInfoBytes(const char* field) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  int64_t kib = 0;
  std::string unit;
  while (in >> name >> kib) {
    std::getline(in, unit);
    if (name == field) return kib * 1024;
  }
  return 0;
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
  Dos.command_tail.clear();
  Dos.failed_file.clear();
  Dos.failed_directory.clear();
}

int DosFreeFile() {
  for (int n = 1; n <= kMaxFiles; ++n)
    if (!files[n].file) return n;
  return 0;
}

int DosOpen(const std::string& given_name, FileMode mode) {
  const std::string name = mode == FileMode::Input ? DosNameInAnyCase(given_name) : given_name;
  int number = DosFreeFile();
  if (number == 0) return 0;
  // A directory is no file, and a pipe or socket in a file's place would
  // hold the open for ever: both read as not found.
  std::error_code error;
  auto type = std::filesystem::status(name, error).type();
  bool openable = type != std::filesystem::file_type::directory && type != std::filesystem::file_type::fifo &&
                  type != std::filesystem::file_type::socket;
  std::FILE* file = openable ? std::fopen(name.c_str(), mode == FileMode::Input ? "rb" : "wb") : nullptr;
  if (!file) {
    Dos.failed_file = name;
    Dos.failed_directory = std::filesystem::current_path(error).string();
    return 0;
  }
  files[number] = OpenFile{file, mode};
  return number;
}

void DosClose(int number) {
  if (number < 1 || number > kMaxFiles || !files[number].file) return;
  std::fclose(files[number].file);
  files[number] = OpenFile{};
}

void DosCloseAll() {
  for (int n = 1; n <= kMaxFiles; ++n) DosClose(n);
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
  return std::fwrite(text.data(), 1, text.size(), f.file) == text.size() && std::fflush(f.file) == 0;
}

int64_t DosFreeMemory(int which) {
  switch (which) {
    case 0: return MemInfoBytes("MemAvailable:");
    case 1: return MemInfoBytes("MemFree:");
    default: return 8 * 1024 * 1024;
  }
}

bool DosPrintLine(const std::string& line) {
  std::FILE* printer = std::fopen(Dos.printer_path.c_str(), "ab");
  if (!printer) return false;
  bool ok = std::fputs(line.c_str(), printer) >= 0 && std::fputs("\r\n", printer) >= 0;
  return std::fclose(printer) == 0 && ok;
}

int DosRunCommand(const std::string& command) {
  if (Dos.shell) return Dos.shell(command);
  return std::system(command.c_str());
}

void DosExit(int status) {
  DosCloseAll();
  throw ProgramEnd{status};
}

}  // namespace pc
