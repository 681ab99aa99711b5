#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench.h"
#include "control/main_program.h"
#include "records/settings.h"
#include "host/inputs/sources.h"
#include "measure/hamcomm.h"
#include "records/tick_timer.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace {

fs::path work_directory;

void RemoveDataDirectory() {
  std::error_code error;
  if (!work_directory.empty()) fs::remove_all(work_directory, error);
}

// This file lies in bench/ of the source tree; the shipped files in data/.
fs::path SourceDataDirectory() { return fs::path(__FILE__).parent_path().parent_path() / "data"; }

}  // namespace

void PrepareGateMachine(const char* input, bool real_clock) {
  pc::MachineReset();
  ResetProgramState();
  std::string error;
  // Held until the next machine is prepared.
  static std::unique_ptr<Input> held;
  held.reset();
  held = MakeSource(ParseInput(input), {}, &error);
  if (!held) {
    std::fprintf(stderr, "zentrolo_bench: input %s: %s\n", input, error.c_str());
    std::exit(1);
  }
  if (real_clock) pc::ClockUseReal();
  pc::SetHamCommSource(held->Lines());
  Settings.PortBase = Com1Base;
  pc::PlugHamComm(Settings.PortBase);
  SwitchInterfaceOn();
  InstallTickTimer(kTickDivisor);
}

void EnterDataDirectory() {
  if (!work_directory.empty()) return;
  char pattern[] = "/tmp/zentrolo-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("zentrolo_bench: mkdtemp");
    std::exit(1);
  }
  work_directory = pattern;
  std::atexit(RemoveDataDirectory);
  for (const char* name : {"config.cfg", "font.dat"}) {
    std::error_code error;
    fs::copy_file(SourceDataDirectory() / name, work_directory / name, error);
    if (error) {
      std::fprintf(stderr, "zentrolo_bench: cannot copy %s: %s\n", name, error.message().c_str());
      std::exit(1);
    }
  }
  fs::current_path(work_directory);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  if (values.size() % 2) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

double Maximum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}
