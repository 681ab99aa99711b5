// The --keys script and machine-time texts: any bytes. A script that parses
// gives keys sorted by time, each a key the program knows; a time that
// parses is never negative.
#include <cstdint>
#include <string>
#include <vector>

#include "host/run/key_script.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int64_t ns = -1;
  if (ParseMachineTime(text, &ns)) FUZZ_CHECK(ns >= 0);

  std::vector<ScriptedKey> keys;
  std::string error;
  if (!ParseKeyScript(text, &keys, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    FUZZ_CHECK(keys[i].at_ns >= 0);
    FUZZ_CHECK(i == 0 || keys[i - 1].at_ns <= keys[i].at_ns);
    FUZZ_CHECK(keys[i].ch == 0 ? keys[i].scan != 0 : keys[i].ch != 0);
  }
  return 0;
}
