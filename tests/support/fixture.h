// Test support: a fresh machine, a working directory with the data files,
// scripted status bytes, and whole-program runs under the virtual clock.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/inputs/real_sources.h"

namespace fixture {

// The gate of the first precision step in the shipped config.cfg, in ticks:
// the gate every run starts with.
constexpr int kShippedFirstGate = 10026;

// A new temporary directory made the current one; with_data copies the
// shipped data/font.dat and data/config.cfg into it (when they exist).
// The old directory is restored and the temporary one removed at the end.
class WorkDir {
 public:
  explicit WorkDir(bool with_data = true);
  ~WorkDir();
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void Remove(const std::string& name) const;

 private:
  std::string path_;
  std::string old_;
};

// Power-on machine and program state, virtual clock at port_cost_ns per port
// access; nothing runs. For tests of single operations.
void FreshMachine(int64_t port_cost_ns = 1000);

// A device answering status reads at base + 6 from a list (the last byte is
// repeated when the list is used up) and keeping what is written at base + 4.
struct ScriptedPort {
  std::vector<uint8_t> statuses;
  size_t reads = 0;
  std::vector<uint8_t> mcr_writes;
};
void AttachScript(uint16_t base, ScriptedPort* port);

struct LogRow {
  double seconds = 0;
  std::string view;
  double count = 0;
  std::string reading;
  bool has_hires = false;
  double hires_hz = 0;
  bool has_mean = false;   // with --average
  double mean_hz = 0;
  double sd_hz = 0;
  std::string gate;        // "full", or "key" for a gate a key cut short
  std::string quality;     // the sample front end's word; "" for other inputs
  std::map<std::string, std::string> fields;  // every column by its name
  // A column as a number; false where it is missing or empty.
  bool Number(const std::string& name, double* value) const;
};

// A log file's rows, columns found by their names in the header.
std::vector<LogRow> ReadLogFile(const std::string& path);
// The rows of a log's text, each as column name to text (quotes taken off).
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& text);

struct RunSpec {
  std::string input = "tone:1000";
  std::string keys{};           // the --keys script, e.g. "1s=space,2s=esc"
  std::string run_for = "5s";   // "" for none
  std::string tail{};           // the command tail, e.g. "DEBUG"
  int64_t port_cost_ns = 0;     // 0: the input's own (1000 ns, or an audio file's)
  bool real_clock = false;      // the monotonic clock: machine time is wall time
  bool paced_clock = false;     // virtual time held to wall time
  int average_n = 0;
  ToneChoice tone{};            // --channel, --near, --reference
  SampleFrontEnd front_end = SampleFrontEnd::Pitch;  // --frontend
  double hysteresis = -1;       // --hysteresis; < 0: automatic
  uint32_t chunk_seed = 0;      // an audio file read in chunks of random sizes from this seed
  const TtyOps* tty = nullptr;  // a serial port's system calls; null: Linux's
  double nominal_hz = 0;        // --nominal HZ
  bool nominal_first = false;   // --nominal first
  std::string plot{};           // --plot FILE, drawn when the run ends
  std::string log{};            // --log FILE; "" for a temporary file of the fixture's own
  // Callbacks run on the machine's thread at machine times ("2.5s", "300ms").
  std::vector<std::pair<std::string, std::function<void()>>> probes{};
};

struct RunResult {
  int status = -1;
  std::vector<LogRow> rows;
  int beeps = 0;
  std::string screen_text;      // the text screen left at the end
  double end_seconds = 0;
};

// Runs the whole program in this process in the current directory, as the
// executable runs it without a display (nothing told at the end).
RunResult RunProgram(const RunSpec& run);

// Runs the built executable with these arguments in the current directory;
// returns its exit status and fills what it printed.
int RunExecutable(const std::string& args, std::string* out, std::string* err);

// Runs a bash script in the current directory with the built executable as
// $Z (for pipes, redirections and limits); returns its exit status.
int RunScript(const std::string& script);

}  // namespace fixture
