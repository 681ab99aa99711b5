#include "host/run/dos_services.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/files/new_file.h"
#include "pc/dos.h"

struct pc::DosOutput {
  NewFile file;
};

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

pc::DosOutput* MakeOutput(const std::string& name, std::string* failure) {
  auto* output = new pc::DosOutput;
  if (NewFileOpen(&output->file, name)) return output;
  *failure = output->file.failure;
  delete output;
  return nullptr;
}

bool WriteOutput(pc::DosOutput* output, const std::string& text, std::string* failure) {
  NewFile& f = output->file;
  if (NewFileWrite(&f, text.data(), text.size()) && NewFileFlush(&f)) return true;
  *failure = f.failure;
  return false;
}

bool FinishOutput(pc::DosOutput* output, std::string* failure) {
  const bool placed = NewFileCommit(&output->file);
  if (!placed) {
    *failure = output->file.failure;
    NewFileAbandon(&output->file);
  }
  delete output;
  return placed;
}

void AbandonOutput(pc::DosOutput* output) {
  NewFileAbandon(&output->file);
  delete output;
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
  pc::DosServices linux_services;
  linux_services.free_memory = LinuxFreeMemory;
  linux_services.shell = pc::DosAttached().shell ? pc::DosAttached().shell : RunThroughSystemShell;
  linux_services.print_line = PrintOnLinuxPrinter;
  linux_services.make_output = MakeOutput;
  linux_services.write_output = WriteOutput;
  linux_services.finish_output = FinishOutput;
  linux_services.abandon_output = AbandonOutput;
  linux_services.not_regular = NotRegularReason;
  pc::DosAttach(linux_services);
}
