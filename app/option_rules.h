// What the options must be together, once each value is read: no output
// over a file the program reads, --calibrate HZ@N without --reference,
// --log-format only with a log, --dial and --sideband together, the channel and the tone chosen only where
// there are samples, a recording only of the sound card; and what they then
// mean together (an output on standard output, a recording plotted without
// a window).
#pragma once
#include <string>

#include "app/option_table.h"
#include "app/options.h"

struct Refusal {
  std::string message;
  bool usage = true;  // followed by the usage line, as a bad value is
};

// False with *refusal for the first rule the options break.
bool OptionsAgree(const OptionTexts& texts, AppOptions* options, Refusal* refusal);
