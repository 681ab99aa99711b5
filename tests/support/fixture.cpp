#include "tests/support/fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/main_program.h"
#include "host/run/dos_services.h"
#include "host/run/key_script.h"
#include "host/run/session.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace fixture {

WorkDir::WorkDir(bool with_data) {
  char pattern[] = "/tmp/zentrolo-test-XXXXXX";
  path_ = mkdtemp(pattern);
  old_ = fs::current_path().string();
  if (with_data)
    for (const char* name : {"font.dat", "config.cfg"}) {
      fs::path from = fs::path(ZENTROLO_SOURCE_DIR) / "data" / name;
      if (fs::exists(from)) fs::copy_file(from, fs::path(path_) / name);
    }
  fs::current_path(path_);
}

WorkDir::~WorkDir() {
  std::error_code error;
  fs::current_path(old_, error);
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

void WorkDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(fs::path(path_) / name, std::ios::binary);
  out << content;
}

std::string WorkDir::Read(const std::string& name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WorkDir::Exists(const std::string& name) const { return fs::exists(fs::path(path_) / name); }

void WorkDir::Remove(const std::string& name) const {
  std::error_code error;
  fs::remove_all(fs::path(path_) / name, error);
}

void FreshMachine(int64_t port_cost_ns) {
  pc::MachineReset();
  ResetProgramState();
  InstallDosServices();
  pc::ClockUseVirtual(port_cost_ns);
}

namespace {

ScriptedPort* scripted = nullptr;
uint16_t scripted_base = 0;

uint8_t ScriptRead(uint16_t port, int64_t) {
  if (port != scripted_base + pc::kUartMsr || scripted->statuses.empty()) return 0;
  size_t i = std::min(scripted->reads, scripted->statuses.size() - 1);
  ++scripted->reads;
  return scripted->statuses[i];
}

void ScriptWrite(uint16_t port, uint8_t value, int64_t) {
  if (port == scripted_base + pc::kUartMcr) scripted->mcr_writes.push_back(value);
}

const pc::PortHandler kScriptHandler{ScriptRead, ScriptWrite};

}  // namespace

void AttachScript(uint16_t base, ScriptedPort* port) {
  scripted = port;
  scripted_base = base;
  pc::BusRelease(base, 8);
  pc::BusClaim(base, 8, &kScriptHandler);
}

}  // namespace fixture
