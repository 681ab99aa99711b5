#include "host/run/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kTickSeconds = 119 / 1193181.8;
constexpr int kStepHz[5] = {1, 2, 5, 10, 50};
constexpr int kGateLine[5] = {14, 17, 20, 23, 26};
constexpr int kFactorLine = 35;
constexpr int kShortestGate = 10;
constexpr int kLongestGate = 32100;

}  // namespace

// A gate of G ticks lasts G + 1/2 ticks on average, and a count in it is
// worth the step's resolution: G + 1/2 = reference / (resolution x measured x tick).
CalibrationResult ComputeCalibration(double reference_hz, double measured_hz) {
  CalibrationResult result;
  result.measured_hz = measured_hz;
  result.error_ppm = (measured_hz / reference_hz - 1) * 1e6;
  for (int step = 0; step < 5; ++step) {
    double ticks = reference_hz / (kStepHz[step] * measured_hz * kTickSeconds) - 0.5;
    result.gates[step] = static_cast<int16_t>(std::clamp<long>(std::lround(ticks), kShortestGate, kLongestGate));
  }
  result.factor = 1.0f;
  return result;
}

std::string CalibrationRefusal(double reference_hz, double measured_hz) {
  const double error_ppm = (measured_hz / reference_hz - 1) * 1e6;
  if (std::fabs(error_ppm) <= kMostClockErrorPpm) return "";
  char text[320];
  std::snprintf(text, sizeof text,
                "the tone measured %.6f Hz, %+.2f %% from the %g Hz stated: no clock is off by more than %g %%, so "
                "this is not the reference; nothing is calibrated (check the tone, or give --calibrate its frequency)",
                measured_hz, error_ppm / 1e4, reference_hz, kMostClockErrorPpm / 1e4);
  return text;
}

void PrintCalibration(const CalibrationResult& result, double reference_hz, int64_t readings, std::FILE* out) {
  std::fprintf(out, "Reference %.6f Hz, measured %.6f Hz over %lld gates.\n", reference_hz, result.measured_hz,
               static_cast<long long>(readings));
  // An error that rounds to 0.00 is shown as +0.00 and has no direction.
  const bool right = std::fabs(result.error_ppm) < 0.005;
  std::fprintf(out, "PC clock error: %+.2f ppm (%s).\n", right ? 0.0 : result.error_ppm,
               right                      ? "the PC's clock is right"
               : result.error_ppm > 0     ? "the PC's clock runs slow"
                                          : "the PC's clock runs fast");
  std::fprintf(out, "config.cfg values that make every precision step read the reference:\n");
  for (int step = 0; step < 5; ++step)
    std::fprintf(out, "  line %d: %-8d gate of the %d Hz step, in ticks\n", kGateLine[step], result.gates[step],
                 kStepHz[step]);
  std::fprintf(out, "  line %d: %-8g factor\n", kFactorLine, result.factor);
  std::fprintf(out, "config.cfg itself is not changed: write these values into its lines yourself.\n");
}
