// The stability summary of a run: the statistics of the full gates'
// readings and their overlapping Allan deviation, gathered as the gates end
// and told when the run ends (on standard error, and with --summary as CSV).
#pragma once
#include <cstdio>
#include <string>

#include "host/readings/readings.h"
#include "host/readings/statistics.h"

// Starts gathering for a run. With a summary path, its new file is made
// beside it now, so that a name that cannot be written is said before
// anything runs; false with *error saying why.
bool StartStability(const std::string& summary_path, std::string* error);
// Every reading the log gets, on the counter's thread; allocates nothing.
void StabilityReading(const ReadingSnapshot& reading);
// What was gathered so far.
StabilitySummary StabilityResult();
// The end of a run: the summary on out (nothing when the run saw no gate of
// the counter screen, or out is null) and into the summary file, renamed
// over its name.
// False with *error saying why the file could not be written (the target
// then stays as it was).
bool FinishStability(std::FILE* out, std::string* error);
// Forgets what was gathered; an unwritten summary file is removed, its
// target left as it was.
void StopStability();

// The summary as the run ends it: text for a person, and CSV.
void PrintStability(const StabilitySummary& summary, std::FILE* out);
std::string StabilityCsv(const StabilitySummary& summary);
