// The figures of a stretch of readings: median, outliers rejected by a
// robust rule, mean, standard deviation, standard error of the mean, and
// the drift by least squares with its uncertainty.
#pragma once
#include <cstddef>
#include <cstdint>

// A reading is an outlier when it lies further from the median than
// kOutlierSpreads times the median absolute deviation scaled to a standard
// deviation (1.4826 MAD: a normal spread's sd), and further than the least
// distance the caller gives (what the timing of the readings can tell
// apart: where over half the readings are equal, the MAD is 0).
constexpr double kOutlierSpreads = 5;
constexpr double kMadToSd = 1.4826;

struct ReadingFigures {
  int64_t used = 0;       // readings kept
  int64_t outliers = 0;   // readings rejected
  double median_hz = 0;   // of all the readings
  double mad_hz = 0;      // their median absolute deviation from it
  // Of the readings kept.
  double mean_hz = 0;
  double sd_hz = 0;       // with n - 1; 0 for one reading
  double sem_hz = 0;      // sd / sqrt(n): readings of independent error
  // The slope of the readings against time by least squares (Hz per
  // second), and its standard uncertainty from the residuals; with three
  // readings or more at two times or more.
  bool has_drift = false;
  double drift_hz_per_s = 0;
  double drift_u_hz_per_s = 0;
};

// The figures of n readings (hz[i] at seconds[i]); `scratch` holds n
// values and is overwritten. Allocates nothing.
ReadingFigures DescribeReadings(const double* seconds, const double* hz, size_t n, double least_outlier_hz,
                                double* scratch);

// The running mean and its standard error of a series, reading by reading
// (Welford's update).
struct RunningMean {
  int64_t n = 0;
  double mean = 0, m2 = 0;
};
void AddToRunningMean(RunningMean* running, double hz);
double StandardError(const RunningMean& running);   // 0 below two readings
