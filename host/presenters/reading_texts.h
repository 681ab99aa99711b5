// The texts the line display shows: readings, the view, the keys that work.
#pragma once
#include <string>
#include <vector>

#include "records/view_report.h"
#include "host/readings/readings.h"
#include "pc/keyboard.h"

// A line for a terminal `columns` wide: the parts, given most important
// first, each (or its brief text) left out where it does not fit beside
// those already taken,
// then set in their places, three blanks apart. The line stays short of
// the last column (a character there would leave the cursor waiting to
// wrap); only a first part wider than that is cut.
struct LinePart {
  std::string text;
  int place;           // where it stands on the line, left to right
  std::string brief = "";   // a shorter text, taken where `text` does not fit
  bool essential = false;   // worth the other parts' brief texts to keep
};
std::string FitLine(const std::vector<LinePart>& parts, int columns, const std::string& lead = "");
// Every part, in its place.
std::string WholeLine(const std::vector<LinePart>& parts, const std::string& lead = "");

// A reading's parts, most important first: the reading as drawn, the
// precise reading (the fitted one with its uncertainty where the gate has
// one, else the corrected one where a reference is tracked, else the
// reciprocal), the gate's word and a reading outside the limits (the
// essential ones), HOLD, the radio frequency, the deviation, the step (on
// the counter screen), the segment under way, the average, the clock's
// error, the sound card's clock against the system's, the corrected and the
// reciprocal reading beside the precise one, level and SNR, the channel;
// each only when the reading has it. E.g.
// "1000 Hz   1000.00012 ± 0.00045 Hz   signal ok   1 Hz step".
std::vector<LinePart> ReadingParts(const ReadingSnapshot& reading);
std::string ReadingLine(const ReadingSnapshot& reading);
// The reciprocal reading, e.g. "1000.2500 Hz"; "" without one.
std::string ReciprocalText(const ReadingSnapshot& reading);
// The fitted reading and its standard uncertainty, both to the place of the
// uncertainty's second figure, e.g. "1000.00012 ± 0.00045 Hz"; "" without
// one.
std::string FittedText(const ReadingSnapshot& reading);
// --dial: the radio frequency of the precise reading, e.g. "RF
// 7028999.7550 Hz"; "" without one.
std::string RfText(const ReadingSnapshot& reading);
// The segment under way: its running mean ± standard error and its gates so
// far, e.g. "segment 2 1000.2450 ± 0.0024 Hz (n=12)", of the radio frequency
// with a dial ("segment 2 RF 7030999.7550 ± 0.0024 Hz (n=12)"); "" while
// none is open.
std::string SegmentText(const ReadingSnapshot& reading);
// The running average, e.g. "mean 1000.2500 sd 0.0003 (n=10)"; "" without one.
std::string AverageText(const ReadingSnapshot& reading);

// Live capture: the card's clock against the system clock, e.g. "card
// -39.70 ± 0.31 ppm" (> 0: the card runs fast); "" until it is measured.
std::string CardClockText(const ReadingSnapshot& reading);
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
// scope chart ...", fitted to `columns`: in short words where the long ones
// do not fit ("SPACE step   S scope ..."), ESC kept before the others;
// "" where none are read from the terminal.
std::string KeyHints(ViewRecord view, int columns = 1 << 20);
// The view and what it shows, most important first: "counter   1000 Hz
// 1000.2500 Hz ...", "scope chart   2400 Hz", "signal view   Sync 10",
// "hold   ...", "test mode"; a reading only when it belongs to the view; the
// key last typed ("key PgUp") when there is one, and then `clock` (e.g.
// "paced clock"). While the input cannot be read, `trouble`
// (Input::Trouble) comes right after the view, as "input /dev/ttyS0: ...".
std::vector<LinePart> StatusParts(const ReadingSnapshot& reading, ViewRecord view, const std::string& key,
                                  const std::string& clock = "", const std::string& trouble = "");
std::string StatusLine(const ReadingSnapshot& reading, ViewRecord view, const std::string& key);
// A key as the hints name it: ESC, SPACE, Enter, Backspace, Tab, F1, PgUp,
// PgDn, or the character typed.
std::string KeyName(pc::KeyPress key);
