#include "host/run/key_script.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pc/keyboard.h"

namespace {

bool ParseKey(const std::string& text, ScriptedKey* key) {
  for (const auto& named : pc::kNamedKeys)
    if (text == named.name) {
      key->ch = named.key.ch;
      key->scan = named.key.scan;
      return true;
    }
  if (text.size() == 1 && text[0] >= 32 && text[0] < 127) {
    key->ch = static_cast<uint8_t>(text[0]);
    key->scan = 0;
    return true;
  }
  return false;
}

}  // namespace

bool ParseMachineTime(const std::string& text, int64_t* ns) {
  struct Unit {
    const char* suffix;
    double ns;
  };
  // Longer suffixes first: "ms" and "min" before "m" and "s".
  constexpr Unit kUnits[] = {{"ms", 1e6}, {"us", 1e3}, {"ns", 1}, {"min", 60e9}, {"s", 1e9}, {"h", 3600e9}, {"m", 60e9}};
  for (const auto& unit : kUnits) {
    std::string suffix(unit.suffix);
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string number = text.substr(0, text.size() - suffix.size());
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(value) || value < 0 || value * unit.ns > 9e18) return false;
    *ns = static_cast<int64_t>(std::llround(value * unit.ns));
    return true;
  }
  return false;
}

bool ParseKeyScript(const std::string& script, std::vector<ScriptedKey>* keys, std::string* error) {
  keys->clear();
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find(',', start);
    if (end == std::string::npos) end = script.size();
    std::string item = script.substr(start, end - start);
    start = end + 1;
    size_t equals = item.find('=');
    ScriptedKey key{};
    if (equals == std::string::npos || !ParseMachineTime(item.substr(0, equals), &key.at_ns) ||
        !ParseKey(item.substr(equals + 1), &key)) {
      *error = "bad --keys item '" + item + "': use AT=KEY, for example 2.5s=space or 300ms=h";
      return false;
    }
    keys->push_back(key);
  }
  std::stable_sort(keys->begin(), keys->end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at_ns < b.at_ns; });
  return true;
}
