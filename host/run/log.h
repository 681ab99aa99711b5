// The log: one row per reading the counter draws (a hold's redraw is not
// a row), to a file or to standard output.
#pragma once
#include <string>

// The optional columns a run's log has, beside those every log has
// (host/run/log.cpp holds the table of them all, in their order).
struct LogColumns {
  bool averages = false;   // mean_hz, sd_hz: the running mean and deviation (--average)
  bool level = false;      // level_dbfs, snr_db: the tone's level and SNR (a sample front end)
  bool reference = false;  // ref_hz, corrected_hz: the reference and the corrected reading (--reference)
  bool deviation = false;  // dev_hz, dev_ppm: the deviation from the nominal (--nominal)
  bool limits = false;     // limit: low or high outside the band (--limits, --scpi)
};

// --log-format: one CSV row per reading under a header, or one JSON object
// per line with the same fields.
enum class LogFormat { Csv, JsonLines };

// Opens the log and hands it the readings; path "" for no log, "-" for
// standard output. A log file is made beside its name with its header, and
// every row is flushed to it as its gate ends. Returns false when the log
// cannot be made (LogFailure() says why).
bool StartLog(const std::string& path, const LogColumns& columns = {}, LogFormat format = LogFormat::Csv);
// The log file renamed over its name now, to grow there (a reader such as
// tail -f sees each row as it is written, and a killed run leaves them all
// under the name). Called once the program is past its start-up, so that a
// start-up stop leaves the old log as it was. A failure is said and ends the
// run as a failed write does.
void PutLogInPlace();
// The log closed in its place (or standard output flushed); false when a
// write failed. No row is written after it until the next start.
bool FinishLog();
// FinishLog, and the failure hook cleared.
void StopLog();
// Told, on the counter's thread, of the first failed write of the log (it has
// been reported on stderr already); cleared by StopLog.
void OnLogFailure(void (*hook)());
// Why the log could not be made or written; "" while all is well.
const std::string& LogFailure();
