#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/run/key_script.h"
#include "host/run/session.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace fixture {

namespace {

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Columns are found by their names in the header; a missing one reads empty.
std::vector<LogRow> ReadLog(const std::string& path) {
  std::vector<LogRow> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = SplitCsv(line);
  while (std::getline(in, line)) {
    const auto f = SplitCsv(line);
    auto field = [&](const char* name) -> std::string {
      for (size_t i = 0; i < header.size() && i < f.size(); ++i)
        if (header[i] == name) return f[i];
      return "";
    };
    if (field("reading").empty() && field("count").empty()) continue;
    LogRow row;
    row.seconds = std::stod(field("seconds"));
    row.view = field("view");
    row.count = std::stod(field("count"));
    row.reading = field("reading");
    row.has_hires = !field("hires_hz").empty();
    if (row.has_hires) row.hires_hz = std::stod(field("hires_hz"));
    row.has_mean = !field("mean_hz").empty();
    if (row.has_mean) {
      row.mean_hz = std::stod(field("mean_hz"));
      row.sd_hz = std::stod(field("sd_hz"));
    }
    row.gate = field("gate");
    row.quality = field("quality");
    for (size_t i = 0; i < header.size() && i < f.size(); ++i) row.fields[header[i]] = f[i];
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::vector<LogRow> ReadLogFile(const std::string& path) { return ReadLog(path); }

std::vector<std::map<std::string, std::string>> CsvRows(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return rows;
  const std::vector<std::string> names = SplitCsv(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = SplitCsv(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

bool LogRow::Number(const std::string& name, double* value) const {
  auto at = fields.find(name);
  if (at == fields.end() || at->second.empty()) return false;
  *value = std::stod(at->second);
  return true;
}

RunResult RunProgram(const RunSpec& run) {
  SessionOptions options;
  options.input = ParseInput(run.input);
  options.clock = run.real_clock ? pc::ClockKind::Real : run.paced_clock ? pc::ClockKind::Paced : pc::ClockKind::Virtual;
  options.port_cost_given = run.port_cost_ns > 0;
  if (options.port_cost_given) options.port_cost_ns = run.port_cost_ns;
  options.keys = run.keys;
  if (!run.run_for.empty()) {
    EXPECT_TRUE(ParseMachineTime(run.run_for, &options.run_for_ns));
  }
  for (const auto& probe : run.probes) {
    int64_t at = 0;
    EXPECT_TRUE(ParseMachineTime(probe.first, &at)) << probe.first;
    options.probes.emplace_back(at, probe.second);
  }
  options.tail = run.tail;
  options.average_n = run.average_n;
  options.tone = run.tone;
  options.front_end = run.front_end;
  options.hysteresis = run.hysteresis;
  options.chunk_seed = run.chunk_seed;
  options.tty = run.tty;
  options.nominal_hz = run.nominal_hz;
  options.nominal_first = run.nominal_first;
  if (!run.plot.empty()) options.plot_paths = {run.plot};
  char log_pattern[] = "/tmp/zentrolo-log-XXXXXX";
  if (run.log.empty()) close(mkstemp(log_pattern));
  options.log_path = run.log.empty() ? log_pattern : run.log;

  RunResult result;
  Presenter watcher;
  watcher.close = [&result] { result.end_seconds = pc::Now() * 1e-9; };
  result.status = RunSession(options, watcher);
  if (result.status == kStatusUnusable) ADD_FAILURE() << "the session refused the run (said on stderr)";
  result.rows = ReadLog(options.log_path);
  if (run.log.empty()) std::remove(log_pattern);
  result.beeps = pc::Speaker.beeps;
  static char text[pc::kTextRows * (pc::kTextColumns + 1) + 1];
  pc::VideoTextDump(text, sizeof text);
  result.screen_text = text;
  return result;
}

int RunExecutable(const std::string& args, std::string* out, std::string* err) {
  char out_pattern[] = "/tmp/zentrolo-out-XXXXXX";
  char err_pattern[] = "/tmp/zentrolo-err-XXXXXX";
  close(mkstemp(out_pattern));
  close(mkstemp(err_pattern));
  std::string command = std::string("'") + ZENTROLO_BINARY + "' " + args + " </dev/null >" + out_pattern +
                        " 2>" + err_pattern;
  int raw = std::system(command.c_str());
  auto slurp = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  if (out) *out = slurp(out_pattern);
  if (err) *err = slurp(err_pattern);
  std::remove(out_pattern);
  std::remove(err_pattern);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int RunScript(const std::string& script) {
  {
    std::ofstream out("run.sh");
    out << script << "\n";
  }
  std::string command = std::string("Z='") + ZENTROLO_BINARY + "' bash run.sh";
  int raw = std::system(command.c_str());
  std::remove("run.sh");
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace fixture
