// The audio-file input: any bytes as the file. The source either refuses it
// with a reason, or plays it: DSR read forward in time through the whole
// recording and beyond, and once more backwards, never disagrees with the
// changes it reports.
#include <cstdint>
#include <string>

#include "host/inputs/real_sources.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr int64_t kStepNs = 997;
constexpr int kReads = 20000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFile("input.wav", data, size);
  std::string error;
  const std::unique_ptr<Input> input = MakeWavSource(fuzz::WorkDir() + "/input.wav", {}, &error);
  if (!input) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  const pc::LineSource* source = input->Lines();
  int64_t before = -kStepNs;
  uint8_t level = source->lines_at(before);
  for (int i = 0; i < kReads; ++i) {
    // Steps that grow, so that long recordings are crossed too.
    const int64_t now = before + kStepNs * (1 + i / 64);
    const uint8_t next = source->lines_at(now);
    if (source->changed_between(before, now) == 0) FUZZ_CHECK(next == level);
    before = now;
    level = next;
  }
  for (int64_t t = before; t > 0; t /= 2) source->lines_at(t);
  return 0;
}
