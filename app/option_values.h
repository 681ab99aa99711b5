// The values of the options: each text read into what it means, checked
// against its range; a value that cannot be used is said as "--name takes
// ..., not 'TEXT'".
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "app/option_table.h"
#include "app/options.h"

// real, virtual[:NS] or paced[:NS], NS from 1 to 50000.
bool ParseClock(const std::string& text, SessionOptions* session);
// 1 to 64, left (1), right (2), or mix (the sum of every channel).
bool ParseChannel(const std::string& text, ToneChoice* tone);
// A frequency above 0 Hz, at most most_hz (1 MHz).
bool ParseHz(const std::string& text, double* hz, double most_hz = 1e6);
// A radio's dial, and with a dial the nominal radio frequency: up to 1 THz.
constexpr double kMostRfHz = 1e12;
// HZ[:WIDTH].
bool ParseNear(const std::string& text, ToneChoice* tone);
// HZ[@N], N a channel (not mix).
bool ParseReference(const std::string& text, ToneChoice* tone);
// HZ[@N] from 1 Hz: with @N the reference is tracked on channel N, as
// --reference HZ@N tracks it.
bool ParseCalibrate(const std::string& text, AppOptions* options);
// LO:HI, two frequencies from 0 to kLimitMostHz, LO at most HI.
bool ParseLimits(const std::string& text, LimitBand* band);
// HZ, or first (the first full reading); HZ from kLeastNominalHz, up to
// kMostRfHz with a dial. The counter reads tones from 1 Hz up: a deviation
// from less is no figure at all (from 1e-300 Hz it is infinite).
constexpr double kLeastNominalHz = 1;
bool ParseNominal(const std::string& text, SessionOptions* session);
// AT=FILE.png: false with *error saying which part is wrong.
bool ParseSnap(const char* option, const std::string& text, std::pair<int64_t, std::string>* snap,
               std::string* error);

// Every value the command line gave, into options, in the order of the
// options; false with *error for the first that cannot be used.
bool TakeValues(const CLI::App& app, const OptionTexts& texts, AppOptions* options, std::string* error);
