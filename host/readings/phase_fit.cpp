#include "host/readings/phase_fit.h"

#include <algorithm>

namespace phase_fit {

bool Finish(const Sums& sums, const Residuals& residuals, double slope_ns, PhaseFit* fit) {
  if (!(slope_ns > 0) || residuals.count < 3) return false;
  const double count = static_cast<double>(residuals.count);
  const double variance = residuals.squares / count;
  // How much the residuals' likeness widens the slope's spread: the sum of
  // their correlations (those of the initial positive run), each weighed by
  // how many pairs it has.
  double widening = 1;
  for (int k = 1; k <= kLags && k < residuals.count && variance > 0; ++k) {
    const double correlation = residuals.products[k] / (count - k) / variance;
    if (correlation <= 0) break;
    widening += 2 * correlation * (1 - k / count);
  }
  const double degrees = static_cast<double>(sums.edges - sums.pieces - 1);
  const double slope_variance = widening * residuals.squares / degrees / sums.xx;
  fit->hz = 1e9 / slope_ns;
  fit->u_hz = 1e9 * std::sqrt(std::max(0.0, slope_variance)) / (slope_ns * slope_ns);
  fit->edges = sums.edges;
  fit->pieces = sums.pieces;
  return true;
}

}  // namespace phase_fit
