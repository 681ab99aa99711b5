// The command tree: headers as a manual writes them, "[SENSe:]FREQuency:
// GATE:TIME" or "*IDN", matched against the mnemonics a client wrote. A
// mnemonic matches a node in its short form (the node's upper-case letters,
// "FREQ") or its long form ("FREQUENCY"), in any case; a node in brackets may
// be left out; a numeric suffix may be 1 (the one channel, the one
// calculation block) or none.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/remote/scpi_parse.h"

struct ScpiNode {
  std::string long_form;   // upper-cased: "FREQUENCY"
  std::string short_form;  // "FREQ"
  bool optional = false;
};

struct ScpiHeaderPattern {
  bool common = false;
  std::vector<ScpiNode> nodes;
};

ScpiHeaderPattern ParseScpiPattern(std::string_view pattern);

// 0 when the written header is this pattern; else why not: -114 where only a
// suffix other than 1 stands in the way, -113 otherwise.
int MatchScpiHeader(const ScpiHeaderPattern& pattern, bool common, const std::vector<ScpiMnemonic>& written);
