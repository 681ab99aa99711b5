// The texts the line display shows: readings, the view, the keys that work.
#pragma once
#include <string>

#include "records/view_report.h"
#include "host/readings/readings.h"
#include "pc/keyboard.h"

// The text shown for a reading, e.g. "1000 Hz   1 Hz step   1000.2500 Hz
// mean 1000.2500 sd 0.0003 (n=10)   HOLD"; the step only on the counter
// screen, the reciprocal, corrected, deviation, average, level and channel
// parts only when the reading has them.
std::string ReadingLine(const ReadingSnapshot& reading);
// The reciprocal reading, e.g. "1000.2500 Hz"; "" without one.
std::string ReciprocalText(const ReadingSnapshot& reading);
// The running average, e.g. "mean 1000.2500 sd 0.0003 (n=10)"; "" without one.
std::string AverageText(const ReadingSnapshot& reading);

// --reference: "corrected 1000.0000 Hz" or "corrected - (no reference)";
// "" without a reference or a reciprocal reading.
std::string CorrectedText(const ReadingSnapshot& reading);
// The clock's error the reference shows, e.g. "clock error +50.00 ppm (runs
// slow)"; "" without a corrected reading.
std::string ClockErrorText(const ReadingSnapshot& reading);
// --nominal: e.g. "deviation +3.0000 Hz +3000.00 ppm", in ppb below 1 ppm
// ("deviation +0.0001 Hz +42.1 ppb"); "" without one.
std::string DeviationText(const ReadingSnapshot& reading);
// A parts-per text, "+50.00 ppm" or, below 1 ppm, "+42.1 ppb".
std::string PartsText(double ppm);
// The front end's measure of the tone: "level -12.0 dBFS" and "SNR 45.3 dB"; "".
std::string LevelText(const ReadingSnapshot& reading);
std::string SnrText(const ReadingSnapshot& reading);

// The keys that work in the view, e.g. "keys: SPACE precision step   S
// scope chart ..."; "" where none are read from the terminal.
std::string KeyHints(ViewRecord view);
// The view and what it shows: "counter   1000 Hz   1 Hz step ...",
// "scope chart   2400 Hz", "signal view   Sync 10", "hold   ...", "test
// mode"; a reading only when it belongs to the view; then the key last typed
// ("   key PgUp") when there is one.
std::string StatusLine(const ReadingSnapshot& reading, ViewRecord view, const std::string& key);
// A key as the hints name it: ESC, SPACE, Enter, Backspace, Tab, F1, PgUp,
// PgDn, or the character typed.
std::string KeyName(pc::KeyPress key);
