// Placeholder until the real sources land; replaced by the inputs work.
#include "host/real_sources.h"

namespace {
const pc::LineSource* NotYet(std::string* error) {
  *error = "this input is not available in this build";
  return nullptr;
}
}  // namespace

const pc::LineSource* MakeWavSource(const std::string&, std::string* error) { return NotYet(error); }
const pc::LineSource* MakeAudioSource(const std::string&, std::string* error) { return NotYet(error); }
const pc::LineSource* MakeTtySource(const std::string&, std::string* error) { return NotYet(error); }
const pc::LineSource* MakePortSource(std::string* error) { return NotYet(error); }
const pc::LineSource* MakeDefaultSource(std::string* error) { return NotYet(error); }
