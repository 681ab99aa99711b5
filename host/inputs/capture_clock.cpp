#include "host/inputs/capture_clock.h"

#include <algorithm>
#include <cmath>

namespace {

// Blocks come late by a few milliseconds, differently each time: the drift
// is judged on their lateness smoothed over ten seconds.
constexpr double kSmoothingNs = 10e9;
// Within 25 ms the map is the card's clock alone: no correction at all.
constexpr double kDeadBandNs = 25e6;
// Beyond it, the rate follows the excess with a one-minute time constant;
// a card is never taken to be more than 0.1 % off.
constexpr double kCorrectionNs = 60e9;
constexpr double kMaxCorrection = 1e-3;
// A block later by this much than the least late of the blocks just before
// it is in doubt: a gap of the stream this long or longer is seen (shorter
// ones hide in the blocks' jitter).
constexpr double kDoubtNs = 30e6;
// Back within half of it: the samples were all kept, and have caught up.
constexpr double kCaughtUpNs = kDoubtNs / 2;
// The lateness has not fallen by more than kFloorStepNs for kSettledNs of
// arrivals: the burst of kept samples is over, and what is left is a gap.
constexpr double kFloorStepNs = 2e6;
constexpr double kSettledNs = 150e6;
// A doubt is over after this long of arrivals whatever the blocks do (a
// stream that comes faster than real time for ever would never settle).
constexpr double kMostDoubtNs = 2e9;

void Rebase(CaptureClock* c, int64_t line, double ns_per_sample) {
  c->base_real_ns = CaptureClockRealNs(*c, static_cast<double>(line));
  c->base_sample = line;
  c->ns_per_sample = ns_per_sample;
}

double RecentFloor(const CaptureClock& c) {
  double floor = 1e300;
  for (int i = 0; i < std::min(c.recent_count, CaptureClock::kRecent); ++i) floor = std::min(floor, c.recent_ns[i]);
  return c.recent_count > 0 ? floor : 0;
}

void Remember(CaptureClock* c, double lateness) { c->recent_ns[c->recent_count++ % CaptureClock::kRecent] = lateness; }

void Doubt(CaptureClock* c, int64_t first_frame, double arrival, double lateness) {
  c->before_doubt_ns = RecentFloor(*c);
  c->doubtful = true;
  c->doubtful_frame = first_frame;
  c->doubtful_since_ns = arrival;
  c->floor_ns = lateness;
  c->floor_fell_ns = arrival;
}

// The gap: the frames from the doubtful one on lie later on the line by the
// least lateness seen since, less that of the blocks before, and never where the counter
// may have read already. The map from line to real time stays as it is.
int64_t CloseGap(CaptureClock* c) {
  const double line_ns = std::max(0.0, c->floor_ns - c->before_doubt_ns);
  int64_t gap = std::llround(line_ns / c->ns_per_sample);
  gap = std::max(gap, c->least_line_after_gap - (c->doubtful_frame + c->offset_frames));
  gap = std::max<int64_t>(gap, 0);
  c->offset_frames += gap;
  c->doubtful = false;
  c->least_line_after_gap = 0;
  c->recent_count = 0;
  CardClockRestart(&c->card);
  return gap;
}

void FollowDrift(CaptureClock* c, int64_t line, double lateness) {
  const double weight = std::min(1.0, (line - c->last_samples) * c->nominal_ns_per_sample / kSmoothingNs);
  c->last_samples = line;
  c->lateness_ns += weight * (lateness - c->lateness_ns);
  double excess = 0;
  if (c->lateness_ns > kDeadBandNs) excess = c->lateness_ns - kDeadBandNs;
  if (c->lateness_ns < -kDeadBandNs) excess = c->lateness_ns + kDeadBandNs;
  const double correction = std::clamp(excess / kCorrectionNs, -kMaxCorrection, kMaxCorrection);
  Rebase(c, line, c->nominal_ns_per_sample * (1 + correction));
}

}  // namespace

void CaptureClockStart(CaptureClock* c, int rate_hz) {
  *c = CaptureClock{};
  c->nominal_ns_per_sample = c->ns_per_sample = 1e9 / rate_hz;
  CardClockStart(&c->card, rate_hz);
}

double CaptureClockRealNs(const CaptureClock& c, double line) {
  return c.base_real_ns + (line - static_cast<double>(c.base_sample)) * c.ns_per_sample;
}

double CaptureClockLineAt(const CaptureClock& c, double real_ns) {
  return static_cast<double>(c.base_sample) + (real_ns - c.base_real_ns) / c.ns_per_sample;
}

StreamVerdict CaptureClockArrival(CaptureClock* c, int64_t arrival_ns, int64_t first_frame, int64_t frames,
                                  int64_t* gap_frames) {
  if (gap_frames) *gap_frames = 0;
  const int64_t end = first_frame + frames;
  const double arrival = static_cast<double>(arrival_ns);
  if (!c->fixed) {
    // The least late block tells best when its last sample was taken.
    const double lateness = arrival - CaptureClockRealNs(*c, static_cast<double>(end + c->offset_frames));
    if (!c->started || lateness < 0) c->base_real_ns += lateness;
    c->started = true;
    c->last_samples = end + c->offset_frames;
    CardClockArrival(&c->card, end, arrival_ns);
    return StreamVerdict::Flowing;
  }
  const double lateness = arrival - CaptureClockRealNs(*c, static_cast<double>(end + c->offset_frames));
  if (!c->doubtful && !c->every_sample_kept && c->recent_count > 0 && lateness - RecentFloor(*c) > kDoubtNs)
    Doubt(c, first_frame, arrival, lateness);
  if (c->doubtful) {
    if (c->doubtful_since_ns > arrival) c->doubtful_since_ns = arrival;
    if (lateness < c->floor_ns - kFloorStepNs) {
      c->floor_ns = lateness;
      c->floor_fell_ns = arrival;
    }
    const bool caught_up = lateness - c->before_doubt_ns < kCaughtUpNs;
    const bool settled = arrival - c->floor_fell_ns >= kSettledNs || arrival - c->doubtful_since_ns >= kMostDoubtNs;
    // Where the counter read on meanwhile, what comes now lies after a gap
    // however early it comes.
    if (caught_up && c->least_line_after_gap == 0) {
      c->doubtful = false;
    } else if (!settled && !caught_up) {
      return StreamVerdict::Doubtful;
    } else {
      const int64_t gap = CloseGap(c);
      if (gap_frames) *gap_frames = gap;
      CardClockArrival(&c->card, end, arrival_ns);
      const double after = arrival - CaptureClockRealNs(*c, static_cast<double>(end + c->offset_frames));
      Remember(c, after);
      FollowDrift(c, end + c->offset_frames, after);
      return StreamVerdict::Gap;
    }
  }
  Remember(c, lateness);
  CardClockArrival(&c->card, end, arrival_ns);
  FollowDrift(c, end + c->offset_frames, lateness);
  return StreamVerdict::Flowing;
}

void CaptureClockFix(CaptureClock* c) {
  c->fixed = true;
  c->lateness_ns = 0;
}

void CaptureClockLost(CaptureClock* c, int64_t frames, int64_t least_line) {
  c->before_doubt_ns = RecentFloor(*c);
  c->doubtful = true;
  c->doubtful_frame = frames;
  c->doubtful_since_ns = c->floor_fell_ns = 1e300;
  c->floor_ns = 1e300;
  c->least_line_after_gap = std::max<int64_t>(least_line, frames + c->offset_frames);
}
