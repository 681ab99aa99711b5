// The CSV log: one row per reading the counter draws (a hold's redraw is not
// a row), to a file or to standard output.
#pragma once
#include <string>

// Opens the log and hands it the readings; path "" for no log, "-" for
// standard output. A log file is written beside its name and renamed over
// it at the end. Returns false when the log cannot be made (LogFailure()
// says why). average_n > 0 adds the columns of the running mean and
// standard deviation.
bool StartLog(const std::string& path, int average_n = 0);
// The log put in its place (or standard output flushed); false when a write
// failed. No row is written after it until the next start.
bool FinishLog();
// FinishLog, and the failure hook cleared.
void StopLog();
// Told, on the counter's thread, of the first failed write of the log (it has
// been reported on stderr already); cleared by StopLog.
void OnLogFailure(void (*hook)());
// Why the log could not be made or written; "" while all is well.
const std::string& LogFailure();
