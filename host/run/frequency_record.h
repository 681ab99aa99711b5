// --frequency-record FILE: the fractional frequency of each gate of the
// counter screen, one value a line, as the time tools read a frequency
// record (Stable32, TimeLab, allantools): y = (f - nominal) / nominal, with
// f the reading the statistics take (its radio frequency with a dial).
//
// The file begins with lines of comment ("# ..."): tau0 (the mean spacing of
// the gates, as the summary's), the nominal and where it came from, and the
// conventions below. A gate slot without a value (a gate left out, a gate
// at another precision step than the first counted one, the time the scope
// chart took) is a line of 0, which Stable32 takes for a gap and which keeps
// the record's time flow; a reading exactly on the nominal is written as
// 1e-99 so that it is no gap. The nominal is --nominal's (first included),
// or else the mean of the values recorded.
//
// The readings are kept in an unnamed temporary file while the run goes on
// (16 bytes a gate, nothing in memory), and the record is written when the
// run ends, beside its name and renamed over it.
#pragma once
#include <string>

#include "host/readings/readings.h"

// The new file beside the target is made now, and the temporary one; false
// with *error saying why.
bool StartFrequencyRecord(const std::string& path, std::string* error);
// Every reading of the run, on the counter's thread; allocates nothing.
// False when keeping it failed (said on stderr once).
bool FrequencyRecordReading(const ReadingSnapshot& reading);
// The record written and put in place; false with *error saying why (the
// target then stays as it was). Without a counted gate nothing is written
// and the target stays as it was.
bool FinishFrequencyRecord(std::string* error);
// Forgets it; an unwritten new file is removed, the target left as it was.
void StopFrequencyRecord();
