// The calibration helper: the PC clock's error against a reference tone, and
// the config.cfg values that make every precision step read the reference.
#pragma once
#include <cstdint>
#include <cstdio>

struct CalibrationResult {
  double measured_hz = 0;   // the reference as the PC's clock measures it
  double error_ppm = 0;     // > 0: the PC's clock runs slow (a second of it lasts longer)
  int16_t gates[5] = {};    // config.cfg lines 14, 17, 20, 23, 26
  float factor = 1.0f;      // config.cfg line 35
};

CalibrationResult ComputeCalibration(double reference_hz, double measured_hz);
void PrintCalibration(const CalibrationResult& result, double reference_hz, int64_t readings, std::FILE* out);
