#include "host/run/dos_services.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pc/dos.h"

namespace {

// One field of /proc/meminfo, in bytes; 0 when absent.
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

bool UnderDev(const std::string& path) {
  std::error_code error;
  std::string full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error).string();
  return full.rfind("/dev/", 0) == 0;
}

// "" when the printer may be opened, else why not.
std::string PrinterRefusal() {
  const pc::DosState& d = pc::Dos;
  std::error_code error;
  auto type = std::filesystem::status(d.printer_path, error).type();
  if (type == std::filesystem::file_type::character) return "";
  bool missing = type == std::filesystem::file_type::not_found;
  if (missing && d.printer_may_be_made && !UnderDev(d.printer_path)) return "";
  if (type == std::filesystem::file_type::regular && d.printer_may_be_made) return "";
  if (missing) return "there is no such device";
  return "it is not a printer device";
}

}  // namespace

bool PrintOnLinuxPrinter(const std::string& line) {
  pc::DosState& d = pc::Dos;
  d.printer_failure = PrinterRefusal();
  if (!d.printer_failure.empty()) return false;
  // A device is opened without creating anything; the user's own file is
  // appended to, never truncated.
  std::error_code error;
  bool device = std::filesystem::status(d.printer_path, error).type() == std::filesystem::file_type::character;
  errno = 0;
  std::FILE* printer = std::fopen(d.printer_path.c_str(), device ? "r+b" : "ab");
  if (!printer) {
    d.printer_failure = std::strerror(errno);
    return false;
  }
  errno = 0;
  bool ok = std::fputs(line.c_str(), printer) >= 0 && std::fputs("\r\n", printer) >= 0;
  ok = std::fclose(printer) == 0 && ok;
  if (!ok) d.printer_failure = std::strerror(errno ? errno : EIO);
  return ok;
}

int64_t LinuxFreeMemory(int which) { return MemInfoBytes(which == 0 ? "MemAvailable:" : "MemFree:"); }

int RunThroughSystemShell(const std::string& command) { return std::system(command.c_str()); }

void InstallDosServices() {
  if (!pc::Dos.free_memory) pc::Dos.free_memory = LinuxFreeMemory;
  if (!pc::Dos.shell) pc::Dos.shell = RunThroughSystemShell;
  if (!pc::Dos.print_line) pc::Dos.print_line = PrintOnLinuxPrinter;
}
