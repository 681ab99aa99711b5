// What the counter has drawn, handed from the counter's thread to the log
// and the presenters without ever making the counter wait.
#pragma once
#include <cstdint>
#include <string>

struct ReadingSnapshot {
  uint64_t serial = 0;     // grows by one per reading; 0 before the first
  double seconds = 0;      // machine time
  char view[8] = "";       // "main" or "scope"
  double count = 0;
  char text[40] = "";      // the drawn reading, e.g. " 1000 Hz"
  bool held = false;       // a hold is in force
  int precision_hz = 1;
};

// Installs the counter's reading observer; log_path "" for no log, "-" for
// standard output. Returns false when the log cannot be opened.
bool StartReadings(const std::string& log_path);
void StopReadings();
// Any thread: the newest reading (a consistent copy).
ReadingSnapshot LatestReading();
