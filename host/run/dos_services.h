// What the virtual PC's DOS asks of Linux: the free-memory figures from
// /proc/meminfo, commands through /bin/sh, the printer line, and files
// written the safe way (host/files/new_file.h).
#pragma once
#include <cstdint>
#include <string>

// Attaches the Linux services to the machine's DOS; a shell attached before
// is kept.
void InstallDosServices();

// MemAvailable (0) and MemFree (1) of /proc/meminfo, in bytes; 0 when absent.
int64_t LinuxFreeMemory(int which);
// The command through /bin/sh, as system(3) runs it.
int RunThroughSystemShell(const std::string& command);
// One line with CR LF to pc::Dos.printer_path: an existing character device
// (never made), or with printer_may_be_made the user's own file, made or
// appended to but never under /dev. False with pc::Dos.printer_failure set.
bool PrintOnLinuxPrinter(const std::string& line);
