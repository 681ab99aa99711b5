/*
 * Supplies free-memory figures and a command shell to the pc layer through function pointers in
 * pc::Dos.
 */
#include "host/dos_services.h"

#include <cstdlib>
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
    // Takes the rest of the line, which may be empty, so that the next read starts at a name.
    std::getline(in, unit);
    // The name read includes its colon, so the field asked for must too.
    if (name == field) return kib * 1024;
  }
  return 0;
}

}  // namespace

int64_t LinuxFreeMemory(int which) { return MemInfoBytes(which == 0 ? "MemAvailable:" : "MemFree:"); }

int RunThroughSystemShell(const std::string& command) { return std::system(command.c_str()); }

void InstallDosServices() {
  if (!pc::Dos.free_memory) pc::Dos.free_memory = LinuxFreeMemory;
  if (!pc::Dos.shell) pc::Dos.shell = RunThroughSystemShell;
}
