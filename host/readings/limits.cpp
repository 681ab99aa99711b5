#include "host/readings/limits.h"


#include "host/readings/readings.h"
#include "pc/handover.h"
#include "pc/speaker.h"

namespace {

// New bands from the server: it writes, the counter's thread takes the newest.
struct LimitRequest {
  uint64_t number = 0;    // grows by one per request
  LimitBand band;
};
pc::TripleBuffer<LimitRequest> requests;
uint64_t requests_made = 0;   // the writer's

struct LimitState {
  LimitBand band;
  uint64_t request_seen = 0;
  bool outside = false;   // the last tested reading was outside
  LimitTotals totals;
};
LimitState State;

bool PreciseHz(const ReadingSnapshot& r, double* hz) {
  *hz = r.referenced ? r.corrected_hz : r.hires_hz;
  return r.referenced ? r.has_corrected : r.has_hires;
}

}  // namespace

void StartLimits(const LimitBand& band) {
  State = LimitState{};
  State.band = band;
  // A band asked for in an earlier run is no request of this one.
  State.request_seen = pc::HandoverLatest(requests).number;
}

void RequestLimits(const LimitBand& band) {
  pc::HandoverBack(requests) = LimitRequest{++requests_made, band};
  pc::HandoverPublish(requests);
}

void TakeLimits(ReadingSnapshot* r) {
  const LimitRequest& request = pc::HandoverLatest(requests);
  if (request.number != State.request_seen) {
    State.request_seen = request.number;
    State.band = request.band;
  }
  r->limits_on = State.band.on;
  r->limit = kLimitInside;
  double hz = 0;
  if (!State.band.on || !r->full_gate || r->view != ProgramView::Counter || !PreciseHz(*r, &hz)) return;
  if (hz < State.band.low_hz) r->limit = kLimitLow;
  if (hz > State.band.high_hz) r->limit = kLimitHigh;
  const bool outside = r->limit != kLimitInside;
  if (outside && !State.outside) {
    State.totals.beeps += 1;
    pc::SpeakerBeep();
  }
  State.outside = outside;
  if (r->limit == kLimitLow) State.totals.below += 1;
  if (r->limit == kLimitHigh) State.totals.above += 1;
}

LimitTotals LimitsSinceStart() { return State.totals; }
