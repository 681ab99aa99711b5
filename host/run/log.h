// The log: one row per reading the counter draws (a hold's redraw is not
// a row), to a file or to standard output.
#pragma once
#include <string>

#include "host/readings/readings.h"

// The optional columns a run's log has, beside those every log has
// (host/run/log.cpp holds the table of them all, in their order).
struct LogColumns {
  bool averages = false;   // mean_hz, sd_hz: the running mean and deviation (--average)
  bool fit = false;        // fit_hz, u_hz: the fitted reading and its uncertainty (a sampled input)
  bool level = false;      // level_dbfs, snr_db: the tone's level and SNR (a sample front end)
  bool reference = false;  // ref_hz, corrected_hz: the reference and the corrected reading (--reference)
  bool rf = false;         // rf_hz: the reading as a radio frequency (--dial)
  bool deviation = false;  // dev_hz, dev_ppm: the deviation from the nominal (--nominal)
  bool limits = false;     // limit: low or high outside the band (--limits, --scpi)
  bool card = false;       // card_ppm, card_u_ppm: the sound card's clock against the system's (live capture)
};

// --log-format: one CSV row per reading under a header, or one JSON object
// per line with the same fields.
enum class LogFormat { Csv, JsonLines };

// Opens the log; path "" for no log, "-" for standard output. A log file is
// made beside its name (with its header, for CSV). Returns false when the
// log cannot be made (LogFailure() says why).
bool StartLog(const std::string& path, const LogColumns& columns = {}, LogFormat format = LogFormat::Csv);
// One row for a reading, flushed to the log at once. False when this row's
// write failed: said on stderr once, no row is written after it, and the
// run should end; true again for every later reading.
bool LogReading(const ReadingSnapshot& reading);
// The log file renamed over its name now, to grow there (a reader such as
// tail -f sees each row as it is written, and a killed run leaves them all
// under the name). Called once the program is past its start-up, so that a
// start-up stop leaves the old log as it was. False when that failed: said
// as a failed write is, and the run should end.
bool PutLogInPlace();
// The log closed in its place (or standard output flushed); false when a
// write failed. No row is written after it until the next start. A log
// without a row replaces nothing.
bool FinishLog();
// Why the log could not be made or written; "" while all is well.
const std::string& LogFailure();
