// What the virtual PC's DOS asks of Linux: the free-memory figures from
// /proc/meminfo and commands through /bin/sh.
#pragma once
#include <cstdint>
#include <string>

// Fills the pc::Dos hooks still empty (a shell set before is kept).
void InstallDosServices();

// MemAvailable (0) and MemFree (1) of /proc/meminfo, in bytes; 0 when absent.
int64_t LinuxFreeMemory(int which);
// The command through /bin/sh, as system(3) runs it.
int RunThroughSystemShell(const std::string& command);
