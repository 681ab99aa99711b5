// The front end's slow stage: tones under the spectrum's range (from 1 Hz,
// and pulse trains such as one pulse a second), which a frame holds less
// than a cycle of. The samples are averaged down to some 500 a second and
// low-passed at 40 Hz; where the block has no tone in range (or one far weaker than
// the slow swing), and the low-passed signal crosses a threshold between its
// recent highs and lows at a steady rate over some seconds, the block's
// edges are those crossings, as the interface's comparator gives them.
#include <algorithm>
#include <cmath>

#include "host/signal/front_end_stages.h"

namespace front_end {

namespace {

constexpr double kSlowRateHz = 500;
constexpr double kCornerHz = 40;
// The window the crossings are judged over, ending as far past the block as
// the front end looks (a file's 3.2 s: three falls of a 1 Hz tone from the
// first block on; live, none): long enough for four of a 1 Hz tone's.
constexpr double kWindowSeconds = 4.5;
// A slow swing at least this much stronger than the tone in range.
constexpr double kSlowOverTone = 2;
// Crossings at a steady rate: the longest interval at most this much longer
// than the shortest; the slowest and fastest rates read here.
constexpr double kSteadyIntervals = 1.25;
constexpr double kLongestPeriodSeconds = 1.25;
constexpr double kShortestPeriodSeconds = 1.0 / 30;
// The threshold lies between the window's highs and lows; the swing must
// stand this far above the smallest the stream can show.
constexpr double kHysteresis = 0.25;
constexpr double kLeastSwing = 1e-3;

double Slow(const FrontEndWork& w, int64_t i) { return w.slow[static_cast<size_t>(i - w.slow_start)]; }

struct Crossing {
  double position;  // in slow samples
  bool falling;
};

// Crossings of the slow stream over [from, to) of a threshold halfway
// between low and high, with a hysteresis either side.
std::vector<Crossing> Crossings(const FrontEndWork& w, int64_t from, int64_t to, double low, double high) {
  const double mid = 0.5 * (low + high), band = kHysteresis * 0.5 * (high - low);
  std::vector<Crossing> crossings;
  bool above = Slow(w, from) > mid;
  for (int64_t i = from + 1; i < to; ++i) {
    const double x = Slow(w, i), previous = Slow(w, i - 1);
    const double level = above ? mid - band : mid + band;
    if (above ? x >= level : x <= level) continue;
    above = !above;
    crossings.push_back({i - 1 + (previous - level) / (previous - x), !above});
  }
  return crossings;
}

// The kernel over `ways` slow samples' samples side by side: each sum adds
// its products in the kernel's order, as one alone does, but none waits for
// another's last addition.
template <size_t ways>
void SlowSumsSideBySide(const FrontEndWork& w, const float* recent, size_t o, double* sums) {
  const size_t length = w.slow_kernel.size();
  const float* kernel = w.slow_kernel.data();
  const float* at[ways];
  double x[ways] = {};
  for (size_t i = 0; i < ways; ++i) at[i] = recent + w.slow_starts[o + i];
  for (size_t j = 0; j < length; ++j)
    for (size_t i = 0; i < ways; ++i) x[i] += kernel[j] * at[i][j];
  for (size_t i = 0; i < ways; ++i) sums[o + i] = x[i];
}

void SlowSums(FrontEndWork& w, const float* recent) {
  const size_t n = w.slow_starts.size();
  w.slow_sums.resize(n);
  double* sums = w.slow_sums.data();
  size_t o = 0;
  for (; o + 8 <= n; o += 8) SlowSumsSideBySide<8>(w, recent, o, sums);
  for (; o + 4 <= n; o += 4) SlowSumsSideBySide<4>(w, recent, o, sums);
  for (; o < n; ++o) SlowSumsSideBySide<1>(w, recent, o, sums);
}

}  // namespace

void SlowFeed(FrontEndState* f, const float* samples, size_t count) {
  FrontEndWork& w = *f->work;
  if (w.slow_step == 0) {
    const int step = w.slow_step = std::max(1, static_cast<int>(std::lround(f->rate_hz / kSlowRateHz)));
    // Three moving averages of `step` in one kernel: a tone near a multiple
    // of the slow rate (whose alias would be a slow tone) is 60 dB down and
    // more.
    std::vector<double> box(step, 1.0 / step), twice(2 * step - 1, 0.0);
    for (int i = 0; i < step; ++i)
      for (int j = 0; j < step; ++j) twice[i + j] += box[i] * box[j];
    w.slow_kernel.assign(3 * step - 2, 0.0f);
    for (size_t i = 0; i < twice.size(); ++i)
      for (int j = 0; j < step; ++j) w.slow_kernel[i + j] += static_cast<float>(twice[i] * box[j]);
    // The silence before the stream to begin with.
    w.slow_recent.assign(w.slow_kernel.size() - 1, 0.0f);
    const double rate = f->rate_hz / step, k = std::tan(kPi * kCornerHz / rate), q = std::sqrt(0.5);
    const double norm = 1 / (1 + k / q + k * k);
    w.slow_b[0] = k * k * norm;
    w.slow_b[1] = 2 * w.slow_b[0];
    w.slow_b[2] = w.slow_b[0];
    w.slow_a[0] = 2 * (k * k - 1) * norm;
    w.slow_a[1] = (1 - k / q + k * k) * norm;
  }
  const size_t length = w.slow_kernel.size();
  // Each slow sample is the kernel over the last `length` samples up to its
  // own, oldest first: recent[i .. i + length) for the feed's sample i.
  std::vector<float>& recent = w.slow_recent;
  recent.insert(recent.end(), samples, samples + count);
  w.slow_starts.clear();
  for (size_t i = 0; i < count; ++i) {
    if (++w.slow_summed < w.slow_step) continue;
    w.slow_summed = 0;
    w.slow_starts.push_back(i);
  }
  SlowSums(w, recent.data());
  for (double x : w.slow_sums) {
    const double y = w.slow_b[0] * x + w.slow_z[0];
    w.slow_z[0] = w.slow_b[1] * x - w.slow_a[0] * y + w.slow_z[1];
    w.slow_z[1] = w.slow_b[2] * x - w.slow_a[1] * y;
    w.slow.push_back(static_cast<float>(y));
  }
  recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(length - 1));
  // Keep the window behind the block the look-ahead has reached.
  const int64_t keep = static_cast<int64_t>((kWindowSeconds + 1) * f->rate_hz / w.slow_step) +
                       (f->slow_ahead + f->hop + f->context) / w.slow_step;
  const int64_t drop = static_cast<int64_t>(w.slow.size()) - keep;
  if (drop > 0) {
    w.slow.erase(w.slow.begin(), w.slow.begin() + drop);
    w.slow_start += drop;
  }
}

bool SlowBlock(FrontEndState* f, int64_t begin, int64_t end, const Analysis& a, FrontEndOutput* out) {
  FrontEndWork& w = *f->work;
  const int step = w.slow_step;
  if (step == 0 || w.slow.empty()) return false;
  // Not where the choice of band lies above the slow tones.
  if (f->band.low_hz * kShortestPeriodSeconds > 1) return false;
  const int64_t available = w.slow_start + static_cast<int64_t>(w.slow.size());
  const int64_t to = std::min(available, (end + f->slow_ahead) / step);
  const int64_t from = std::max(w.slow_start, to - static_cast<int64_t>(kWindowSeconds * f->rate_hz / step));
  if (to - from < 4) return false;
  // The swing over the block, against the tone in range.
  double block_low = 1e30, block_high = -1e30;
  for (int64_t i = std::max(from, begin / step); i < std::min(to, end / step + 1); ++i) {
    block_low = std::min(block_low, static_cast<double>(Slow(w, i)));
    block_high = std::max(block_high, static_cast<double>(Slow(w, i)));
  }
  if (block_high < block_low) return false;
  if (a.f0_hz > 0 && 0.5 * (block_high - block_low) < kSlowOverTone * a.amplitude) return false;
  double low = Slow(w, from), high = low;
  for (int64_t i = from; i < to; ++i) {
    low = std::min(low, static_cast<double>(Slow(w, i)));
    high = std::max(high, static_cast<double>(Slow(w, i)));
  }
  if (high - low < kLeastSwing) return false;
  const std::vector<Crossing> crossings = Crossings(w, from, to, low, high);
  std::vector<double> falls;
  for (const Crossing& c : crossings)
    if (c.falling) falls.push_back(c.position);
  if (falls.size() < 3) return false;
  double shortest = 1e30, longest = 0;
  for (size_t i = 1; i < falls.size(); ++i) {
    shortest = std::min(shortest, falls[i] - falls[i - 1]);
    longest = std::max(longest, falls[i] - falls[i - 1]);
  }
  const double slow_rate = f->rate_hz / step;
  if (longest > kSteadyIntervals * shortest || longest > kLongestPeriodSeconds * slow_rate ||
      shortest < kShortestPeriodSeconds * slow_rate)
    return false;
  // The block's edges where the line is not there already; a sample of the
  // slow stream stands for the middle of the samples it averages.
  const double middle = 0.5 * (w.slow_kernel.size() - 1);
  for (const Crossing& c : crossings) {
    const double position = (c.position + 1) * step - 1 - middle;
    if (position < begin || position >= end || c.falling == f->low) continue;
    EmitEdge(f, position, out);
  }
  const double period = (falls.back() - falls.front()) / (falls.size() - 1) * step;
  out->stretches.push_back({begin, end, SignalQuality::Ok, f->rate_hz / period});
  return true;
}

}  // namespace front_end
