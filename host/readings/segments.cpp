#include "host/readings/segments.h"

#include <algorithm>
#include <cmath>

#include "host/readings/statistics.h"

namespace {

// The median of the segment's last few readings.
double Level(const Segmenter& s) {
  double last[kLevelReadings];
  const size_t n = std::min<size_t>(s.readings, kLevelReadings);
  std::copy(s.hz.begin() + static_cast<ptrdiff_t>(s.readings - n), s.hz.begin() + static_cast<ptrdiff_t>(s.readings),
            last);
  std::nth_element(last, last + n / 2, last + n);
  return last[n / 2];
}

bool Near(double hz, double level, int precision_hz) {
  return std::fabs(hz - level) <= kJumpSeconds * precision_hz * std::fabs(level);
}

void Add(Segmenter* s, const SegmentGate& g) {
  s->seconds[s->readings] = g.seconds;
  s->hz[s->readings] = g.hz;
  s->readings += 1;
  AddToRunningMean(&s->running, g.hz);
  s->current.end_s = g.seconds;
  s->current.end_utc_ms = g.utc_ms;
}

// The segment's start in UTC: its first gate's end less the machine time
// the gate took.
void Open(Segmenter* s, const SegmentGate& g, double start_s) {
  s->open = true;
  s->current = Segment{};
  s->current.number = ++s->numbered;
  s->current.start_s = start_s;
  s->current.has_utc = g.has_utc;
  s->current.start_utc_ms = g.utc_ms - std::llround((g.seconds - start_s) * 1000);
  s->current.precision_hz = g.precision_hz;
  s->current.left_out = s->left_out_before;
  s->left_out_before = 0;
  s->readings = 0;
  s->running = RunningMean{};
  Add(s, g);
}

void OpenAfterLast(Segmenter* s, const SegmentGate& g) { Open(s, g, s->last_s); }

// The segment ends; a reading held back as a possible new tone belongs to
// it unless that tone goes on in the next one.
void Close(Segmenter* s, bool with_pending, Segment* ended) {
  if (with_pending && s->pending.any) Add(s, s->pending.gate);
  s->pending.any = false;
  const double least_hz = kLeastOutlierSeconds * s->current.precision_hz * std::fabs(s->running.mean);
  s->current.figures = DescribeReadings(s->seconds.data(), s->hz.data(), s->readings, least_hz, s->scratch.data());
  *ended = s->current;
  s->open = false;
}

bool TakeCounted(Segmenter* s, const SegmentGate& g, Segment* ended) {
  bool closed = false;
  // A reading held back and the next one both go in at most.
  if (s->open && (g.precision_hz != s->current.precision_hz || s->readings + 2 > s->hz.size())) {
    Close(s, true, ended);
    closed = true;
  }
  if (!s->open) {
    OpenAfterLast(s, g);
    return closed;
  }
  PendingReading& pending = s->pending;
  if (Near(g.hz, Level(*s), g.precision_hz)) {
    if (pending.any) Add(s, pending.gate);
    pending.any = false;
    Add(s, g);
    return false;
  }
  if (!pending.any) {
    pending = PendingReading{true, g, s->last_s};
    return false;
  }
  // Two readings in a row away from the level: the tone has moved, and the
  // first of them begins the next segment, which the second then joins or
  // waits beside as the first did here.
  const PendingReading first = pending;
  Close(s, false, ended);
  Open(s, first.gate, first.start_s);
  if (Near(g.hz, first.gate.hz, g.precision_hz))
    Add(s, g);
  else
    pending = PendingReading{true, g, s->last_s};
  return true;
}

}  // namespace

SegmentGate SegmentGateOf(const ReadingSnapshot& r) {
  SegmentGate g;
  g.seconds = r.seconds;
  g.precision_hz = r.precision_hz;
  g.has_utc = r.has_utc;
  g.utc_ms = r.utc_ms;
  if (r.view != ProgramView::Counter)
    g.kind = SegmentGateKind::OtherView;
  else if (r.full_gate && ((r.count == 0 && !r.has_hires) || r.quality == GateWord::NoSignal))
    g.kind = SegmentGateKind::SignalGone;
  else
    g.kind = CountedHz(r, &g.hz) ? SegmentGateKind::Counted : SegmentGateKind::LeftOut;
  return g;
}

void StartSegments(Segmenter* s) {
  *s = Segmenter{};
  for (std::vector<double>* buffer : {&s->seconds, &s->hz, &s->scratch}) buffer->assign(kMostSegmentGates, 0);
}

bool SegmentGateEnded(Segmenter* s, const SegmentGate& g, Segment* ended) {
  bool closed = false;
  switch (g.kind) {
    case SegmentGateKind::Counted: closed = TakeCounted(s, g, ended); break;
    case SegmentGateKind::LeftOut: (s->open ? s->current.left_out : s->left_out_before) += 1; break;
    case SegmentGateKind::SignalGone:
      if (s->open) {
        Close(s, true, ended);
        closed = true;
      }
      s->left_out_before = 0;
      break;
    case SegmentGateKind::OtherView: break;
  }
  s->last_s = g.seconds;
  return closed;
}

bool FinishSegments(Segmenter* s, Segment* ended) {
  if (!s->open) return false;
  Close(s, true, ended);
  return true;
}

SegmentSoFar CurrentSegment(const Segmenter& s) {
  SegmentSoFar so_far;
  so_far.open = s.open;
  if (!s.open) return so_far;
  so_far.number = s.current.number;
  so_far.gates = s.running.n;
  so_far.mean_hz = s.running.mean;
  so_far.sem_hz = StandardError(s.running);
  return so_far;
}
