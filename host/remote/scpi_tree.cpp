#include "host/remote/scpi_tree.h"

#include <cctype>

#include "host/remote/scpi_errors.h"

namespace {

ScpiNode Node(std::string_view text, bool optional) {
  ScpiNode node;
  node.optional = optional;
  for (char c : text) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    node.long_form += upper;
    if (c == upper) node.short_form += upper;
  }
  return node;
}

bool NameMatches(const ScpiNode& node, const ScpiMnemonic& m, bool strict) {
  return (m.name == node.short_form || m.name == node.long_form) && (!strict || m.suffix == -1 || m.suffix == 1);
}

// The written mnemonics from index i on against the pattern's nodes from j
// on: an optional node is taken when it matches, else left out. Strict: the
// suffixes too.
bool Matches(const std::vector<ScpiNode>& nodes, size_t j, const std::vector<ScpiMnemonic>& written, size_t i,
             bool strict) {
  if (j == nodes.size()) return i == written.size();
  if (i < written.size() && NameMatches(nodes[j], written[i], strict) && Matches(nodes, j + 1, written, i + 1, strict))
    return true;
  return nodes[j].optional && Matches(nodes, j + 1, written, i, strict);
}

}  // namespace

ScpiHeaderPattern ParseScpiPattern(std::string_view pattern) {
  ScpiHeaderPattern out;
  if (!pattern.empty() && pattern[0] == '*') {
    out.common = true;
    out.nodes.push_back(Node(pattern.substr(1), false));
    return out;
  }
  size_t at = 0;
  while (at < pattern.size()) {
    const bool optional = pattern[at] == '[';
    if (optional) ++at;
    if (at < pattern.size() && pattern[at] == ':') ++at;
    size_t end = at;
    while (end < pattern.size() && std::isalpha(static_cast<unsigned char>(pattern[end]))) ++end;
    out.nodes.push_back(Node(pattern.substr(at, end - at), optional));
    at = end;
    if (optional && at < pattern.size() && pattern[at] == ':') ++at;
    if (optional && at < pattern.size() && pattern[at] == ']') ++at;
  }
  return out;
}

int MatchScpiHeader(const ScpiHeaderPattern& pattern, bool common, const std::vector<ScpiMnemonic>& written) {
  if (pattern.common != common) return kScpiUndefinedHeader;
  if (Matches(pattern.nodes, 0, written, 0, true)) return 0;
  return Matches(pattern.nodes, 0, written, 0, false) ? kScpiHeaderSuffixOutOfRange : kScpiUndefinedHeader;
}
