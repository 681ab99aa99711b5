// Limit testing: the precise reading of each full gate of the counter screen
// (the corrected one where a reference is tracked) against a band LO..HI,
// as a bench counter's limit test does. The band comes from --limits at the
// start and from a SCPI client while the run goes on.
#pragma once
#include <cstdint>

// The highest frequency a limit may be.
constexpr double kLimitMostHz = 1e9;

struct LimitBand {
  bool on = false;
  double low_hz = 0;
  double high_hz = kLimitMostHz;
};

// A reading's verdict (ReadingSnapshot::limit).
constexpr int8_t kLimitInside = 0;   // inside the band, or not tested
constexpr int8_t kLimitLow = -1;     // below LO
constexpr int8_t kLimitHigh = 1;     // above HI

struct ReadingSnapshot;

// Counter's thread, as the readings start: the band in force, the counts at 0.
void StartLimits(const LimitBand& band);
// One other thread (the SCPI server): a new band, in force from the next
// reading the counter takes. Neither side ever waits for the other.
void RequestLimits(const LimitBand& band);
// Counter's thread, for each reading: its verdict, and a beep when a reading
// leaves the band (the first one outside after one inside, or the run's
// first tested reading when it is outside).
void TakeLimits(ReadingSnapshot* r);

struct LimitTotals {
  int64_t below = 0;
  int64_t above = 0;
  int64_t beeps = 0;
};
// What the counter's thread counted since the start; read it there, or
// once that thread has ended.
LimitTotals LimitsSinceStart();
