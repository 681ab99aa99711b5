// The fitted reading of a gate: a least-squares line through the times of
// every timed falling edge against its cycle number, as a regression counter
// reads, its slope the period, and the period's standard uncertainty from
// the residuals about the line. Where edges are missing (a key-up gap, a
// cycle the front end did not make) or doubled, the run of edges is cut
// there and each piece keeps its own offset under the one slope, so that no
// cycle is guessed across it. The residuals of a band-passed tone are alike
// from edge to edge over the band's response (and a beat's over its whole
// period): the uncertainty takes that in, from their own correlation.
#pragma once
#include <cmath>
#include <cstdint>

struct PhaseFit {
  double hz = 0;
  double u_hz = 0;   // standard uncertainty of hz
  int64_t edges = 0;
  int pieces = 0;    // runs of edges with no gap in them
};

namespace phase_fit {

// An interval outside this share of the period cuts the run.
constexpr double kLongestInterval = 1.5;
constexpr double kShortestInterval = 0.5;
// The residuals' correlation is summed over at most this many lags, and no
// further than where it first falls to zero or below.
constexpr int kLags = 64;

// The sums over the pieces, each about its own means.
struct Sums {
  double xx = 0, xt = 0;
  int64_t edges = 0;
  int pieces = 0;
};

// The residuals' sum of squares and of products at each lag.
struct Residuals {
  double squares = 0;
  double products[kLags + 1] = {};
  double ring[kLags] = {};
  int64_t count = 0;
  void Add(double r) {
    squares += r * r;
    for (int k = 1; k <= kLags && k <= count; ++k) products[k] += r * ring[(count - k) % kLags];
    ring[count % kLags] = r;
    ++count;
  }
};

// The fit from the sums: the period, its variance from the residuals with
// their correlation taken in.
bool Finish(const Sums& sums, const Residuals& residuals, double slope_ns, PhaseFit* fit);

}  // namespace phase_fit

// Falls [first, end) of a run whose time (ns) time_at(i) gives, in time
// order; period_ns the period the reciprocal reading gives, by which gaps
// are told. False without three edges in one piece.
template <typename TimeAt>
bool FitFalls(uint64_t first, uint64_t end, TimeAt time_at, double period_ns, PhaseFit* fit) {
  using namespace phase_fit;
  *fit = PhaseFit{};
  if (end < first + 3 || !(period_ns > 0)) return false;
  const int64_t origin = time_at(first);
  const auto time = [&](uint64_t i) { return static_cast<double>(time_at(i) - origin); };
  // Each piece: from `from` to the next edge whose interval cuts the run.
  const auto piece_end = [&](uint64_t from) {
    uint64_t i = from + 1;
    for (double previous = time(from); i < end; ++i) {
      const double t = time(i), interval = t - previous;
      if (interval > kLongestInterval * period_ns || interval < kShortestInterval * period_ns) break;
      previous = t;
    }
    return i;
  };
  // The pieces' means, then the sums about them.
  Sums sums;
  for (uint64_t from = first; from < end;) {
    const uint64_t to = piece_end(from);
    const double n = static_cast<double>(to - from);
    double t_mean = 0;
    for (uint64_t i = from; i < to; ++i) t_mean += time(i) / n;
    const double x_mean = (n - 1) / 2;
    for (uint64_t i = from; i < to; ++i) {
      const double x = static_cast<double>(i - from) - x_mean;
      sums.xx += x * x;
      sums.xt += x * (time(i) - t_mean);
    }
    sums.edges += to - from;
    sums.pieces += 1;
    from = to;
  }
  if (sums.xx <= 0 || sums.edges < sums.pieces + 2) return false;
  const double slope_ns = sums.xt / sums.xx;
  Residuals residuals;
  for (uint64_t from = first; from < end;) {
    const uint64_t to = piece_end(from);
    const double n = static_cast<double>(to - from);
    double t_mean = 0;
    for (uint64_t i = from; i < to; ++i) t_mean += time(i) / n;
    for (uint64_t i = from; i < to; ++i)
      residuals.Add(time(i) - t_mean - slope_ns * (static_cast<double>(i - from) - (n - 1) / 2));
    from = to;
  }
  return Finish(sums, residuals, slope_ns, fit);
}
