// The calibration helper: the PC clock's error against a reference tone, and
// the config.cfg values that make every precision step read the reference.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct CalibrationResult {
  double measured_hz = 0;   // the reference as the PC's clock measures it
  double error_ppm = 0;     // > 0: the PC's clock runs slow (a second of it lasts longer)
  int16_t gates[5] = {};    // config.cfg lines 14, 17, 20, 23, 26
  float factor = 1.0f;      // config.cfg line 35
};

CalibrationResult ComputeCalibration(double reference_hz, double measured_hz);
// A PC's crystal and a sound card's clock are off by some tens of ppm: a
// tone measured further than this from the frequency stated is another
// tone, and calibrating on it would hand out gates that read every tone
// wrong.
constexpr double kMostClockErrorPpm = 10000;
// "" when the tone measured may be the reference, else why it is not
// (what was measured, and how far from the stated frequency).
std::string CalibrationRefusal(double reference_hz, double measured_hz);
void PrintCalibration(const CalibrationResult& result, double reference_hz, int64_t readings, std::FILE* out);
