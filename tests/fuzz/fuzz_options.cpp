// The command line: any bytes, split at NUL bytes into the words after the
// program's name. ParseOptions runs, gives bad options as status 2, and
// leaves a run's options usable: a key script that parses again, times
// that are not negative, a tail without option words.
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "host/run/key_script.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr size_t kMaxWords = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1, "zentrolo");
  words.emplace_back();
  for (size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  AppOptions options;
  const int status = ParseOptions(static_cast<int>(words.size()), argv.data(), &options);
  FUZZ_CHECK(status >= 0 && status <= 2);
  if (status != 0) return 0;
  const SessionOptions& s = options.session;
  std::vector<ScriptedKey> keys;
  std::string error;
  FUZZ_CHECK(ParseKeyScript(s.keys, &keys, &error));
  FUZZ_CHECK(s.port_cost_ns > 0);
  for (const auto& snap : s.snaps) FUZZ_CHECK(snap.first >= 0 && !snap.second.empty());
  FUZZ_CHECK(options.calibrate_ns > 0);
  return 0;
}
