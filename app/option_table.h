// The options the program takes: each one's name, its help text, and where
// CLI11 puts what it reads (a field of the options itself, or its text as
// given, for the value parsers of option_values.h).
#pragma once
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"

// The values kept as given: CLI11 checks that they are there, the value
// parsers what they say.
struct OptionTexts {
  std::string input, clock, display = "auto", keys, run_for, log, frontend = "pitch";
  std::vector<std::string> snaps, window_snaps;
  std::string calibrate, calibrate_for, channel, nominal, near, reference;
  std::string scpi, limits;
  std::string dial, sideband;
  std::string log_format;  // "" when not given: CSV
  bool no_aspect = false;
};

// Every option, bound to texts and to options; --help and --version end the
// parse with CLI::CallForHelp and CLI::CallForVersion.
std::unique_ptr<CLI::App> OptionTable(OptionTexts* texts, AppOptions* options);
// The option takes a value (the next word, or after "=").
bool TakesValue(const std::string& name);
// The options whose value may not be empty (an unset variable in a script
// never means a default), in the order they are checked.
std::vector<const char*> OptionsWithText();
