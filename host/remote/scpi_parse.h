// SCPI program messages taken apart: a line is one or more program message
// units separated by ';', each a header (a common "*IDN" or a path of
// mnemonics like ":SENS:FREQ:GATE:TIME"), '?' for a query, and parameters
// separated by ','. Errors are SCPI's own numbers (scpi_errors.h).
#pragma once
#include <string>
#include <string_view>
#include <vector>

// One mnemonic of a header as written: upper-cased, its numeric suffix
// apart (CALC1 is "CALC" with suffix 1; -1 where none is written).
struct ScpiMnemonic {
  std::string name;
  int suffix = -1;
};

enum class ScpiParamKind { Number, Word, Text, Channels };

// A parameter: a decimal number with its unit suffix upper-cased ("MS",
// "KHZ"; "" for none), a word (character data, upper-cased: ON, MIN, WAIT),
// a quoted string, or a channel list as written inside "(@" and ")".
struct ScpiParam {
  ScpiParamKind kind = ScpiParamKind::Number;
  double number = 0;
  std::string unit;
  std::string text;
};

struct ScpiUnit {
  bool common = false;      // *IDN?, *RST: path holds the one name without '*'
  bool absolute = false;    // a leading ':' starts at the root
  std::vector<ScpiMnemonic> path;
  bool query = false;
  std::vector<ScpiParam> params;
};

// The most a line's units may hold, each apart: more is a program message
// no client needs, refused whole.
constexpr size_t kScpiMostUnits = 64;
constexpr size_t kScpiMostParams = 16;
// A mnemonic's longest form (IEEE 488.2 allows 12 characters).
constexpr size_t kScpiMnemonicMost = 12;

// The units of a line, split at each ';' outside a quoted string and a
// channel list. A terminator's '\r' is left to the caller.
std::vector<std::string_view> SplitScpiUnits(std::string_view line);
// One unit parsed; 0, or the SCPI error number that refuses it.
int ParseScpiUnit(std::string_view text, ScpiUnit* unit);
