// What every harness needs: a private working directory for the files the
// program reads, a machine at power-on, and a key pressed now and then so
// that no wait for a key can hold a run forever.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/main_program.h"
#include "host/run/dos_services.h"
#include "pc/machine.h"

namespace fuzz {

// An invariant of the program broken by an input: a finding like a crash.
#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition,   \
                   __FILE__, __LINE__);                                    \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

inline std::string& WorkDirPath() {
  static std::string path;
  return path;
}

inline void RemoveWorkDir() {
  std::error_code error;
  std::filesystem::remove_all(WorkDirPath(), error);
}

// Made once per process; removed at exit.
inline const std::string& WorkDir() {
  std::string& path = WorkDirPath();
  if (path.empty()) {
    char pattern[] = "/tmp/zentrolo-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path = pattern;
    std::atexit(RemoveWorkDir);
  }
  return path;
}

// The program reads its files from the current directory: the working
// directory is the current one while an input runs, and the fuzzer's own
// (where its corpus paths lead) between inputs.
class InWorkDir {
 public:
  InWorkDir() : before_(std::filesystem::current_path()) { std::filesystem::current_path(WorkDir()); }
  ~InWorkDir() { std::filesystem::current_path(before_); }
  InWorkDir(const InWorkDir&) = delete;
  InWorkDir& operator=(const InWorkDir&) = delete;

 private:
  std::filesystem::path before_;
};

inline void WriteFile(const char* name, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen((WorkDir() + "/" + name).c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

inline void WriteFile(const char* name, const std::string& text) {
  WriteFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// One of the files in data/, as the program ships it.
inline void CopyShippedFile(const char* name) {
  std::filesystem::copy_file(std::filesystem::path(ZENTROLO_SOURCE_DIR) / "data" / name,
                             std::filesystem::path(WorkDir()) / name,
                             std::filesystem::copy_options::overwrite_existing);
}

// ESC once a millisecond of machine time: it ends the stop report's wait,
// the debug report's and the credit line's, and the test mode.
inline int64_t PressEsc(int64_t now_ns) {
  pc::KeyboardPush(27, 1);
  return now_ns + 1'000'000;
}

// Power-on machine and program, virtual clock, keys pressed from 1 ms on;
// the printer is a file in the working directory.
inline void FreshRun() {
  pc::MachineReset();
  ResetProgramState();
  InstallDosServices();
  pc::Dos.printer_path = WorkDir() + "/printer";
  std::remove(pc::Dos.printer_path.c_str());
  pc::DosSetShell([](const std::string&) { return 0; });
  pc::SetHostEvent(PressEsc, 1'000'000);
}

// Runs the program's code until it returns or ends; the exit status, or -1
// when it returned.
template <typename Body>
int RunUntilEnd(Body body) {
  try {
    body();
  } catch (const pc::ProgramEnd& end) {
    return end.status;
  }
  return -1;
}

}  // namespace fuzz
