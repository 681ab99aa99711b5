// The overlapping and the modified Allan variance of a series of readings,
// taken as the gates end, in runs that a gap splits (no difference is ever
// taken across a gap; the terms of all runs are pooled), in bounded memory
// whatever the length of the run, with what their confidence intervals need:
// the spread of each run's terms and the lag-1 autocorrelation that names
// the noise.
#pragma once
#include <cstdint>
#include <vector>

#include "host/readings/confidence.h"

// m = 1, 2, 4 ... 2^24 gates.
constexpr int kDeviationOctaves = 25;

// The figures at one averaging time of m gates. The variances are in the
// series' units squared (Hz^2 for readings in Hz).
struct DeviationFigure {
  int64_t gates = 0;        // m
  int64_t stride = 1;       // the terms start at every stride-th gate (1, or 1024 for long averaging times)
  int64_t adev_terms = 0;
  double avar = 0;          // half the mean square of (mean of the next m) - (mean of m)
  int64_t mdev_terms = 0;
  double mvar = 0;          // the same differences averaged over m starts, then squared and halved
  double adev_edf = 0, mdev_edf = 0;
  PowerLawNoise noise = PowerLawNoise::WhiteFrequency;
  // What named the noise (NoiseAt): the lag-1 autocorrelations of the
  // series' averages of m gates and of their differences, and how many of
  // each there were.
  int64_t averages = 0, differences = 0;
  double lag1 = 0, difference_lag1 = 0;
};

// The readings enter the sums less the run's first one, a constant that no
// term sees, so that the sums (and the sums of sums) stay as small as the
// readings' own variations.
struct DeviationRing {
  int64_t block = 1;                // gates per entry
  std::vector<long double> sums;    // the run's sum of its first k blocks, at k % size
  std::vector<long double> phases;  // the sum of the running sum over those blocks' gates (modified terms)
  int64_t blocks = 0;               // whole blocks so far in the run
  long double partial = 0;          // the block under way
  long double partial_phase = 0;
  int64_t partial_gates = 0;
};

// A series' sums for its lag-1 autocorrelation: of its values and of its
// adjacent pairs, within runs.
struct Lag1Sums {
  int64_t values = 0, pairs = 0;
  long double sum = 0, sum_squares = 0, pair_products = 0, pair_firsts = 0, pair_seconds = 0;
  bool has_last = false;
  long double last = 0;
};

struct DeviationOctave {
  long double adev_squares = 0, mdev_squares = 0;
  int64_t adev_terms = 0, mdev_terms = 0;
  // The open run: its terms so far, and (for the octaves that take a term at
  // every gate) the sum of the last m Allan differences, which a modified
  // term averages.
  int64_t run_adev_terms = 0, run_mdev_terms = 0;
  long double window = 0;
  // The closed runs' spread under each noise model (RunSpread).
  double adev_spread[kNoiseModels] = {}, mdev_spread[kNoiseModels] = {};
  // The averages of m gates, and the differences of adjacent ones (which a
  // drift does not sway).
  Lag1Sums averages, differences;
};

struct DeviationSeries {
  DeviationRing fine, coarse;
  bool in_run = false;
  double run_first = 0;
  long double run_sum = 0;          // the run's readings so far
  bool started = false;
  double series_first = 0;          // the first reading of all: the averages are taken less it
  DeviationOctave octaves[kDeviationOctaves];
};

// Made ready (the rings allocated); nothing is allocated after it.
void StartDeviations(DeviationSeries* series);
bool DeviationsStarted(const DeviationSeries& series);
// Everything gathered forgotten, the rings kept (allocates nothing).
void ClearDeviations(DeviationSeries* series);
// One reading.
void AddDeviationReading(DeviationSeries* series, double y);
// A gap: the run ends; the next reading starts another.
void EndDeviationRun(DeviationSeries* series);
// The averaging times whose terms hold at least three independent pairs of
// averages (a run of 4m gates), with their variances, degrees of freedom
// under the noise named, and term counts.
std::vector<DeviationFigure> DeviationFigures(const DeviationSeries& series);
