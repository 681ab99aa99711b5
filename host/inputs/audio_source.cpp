#include "host/inputs/audio_source.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "host/inputs/capture_clock.h"
#include "host/inputs/system_clock.h"
#include "host/inputs/recorder.h"
#include "host/inputs/sample_edges.h"
#include "host/inputs/sample_timeline.h"
#include "host/readings/messages.h"
#include "host/inputs/real_sources.h"
#include "host/inputs/stalls.h"
#include "pc/clock.h"
#include "pc/handover.h"

namespace {

constexpr int kWantedRateHz = 48000;
// A block of 10 ms. The server times its deliveries in whole microseconds:
// a block of 512 frames (10.667 ms) comes some 80 ppm early for seconds on
// end and then a block late, which no fit through the arrivals can tell
// from the card's clock; a block of whole milliseconds comes on time.
constexpr int kBlocksPerSecond = 100;
// Blocks reach us some milliseconds late, and the drift correction lets the
// map wander 25 ms before it steps in: 100 ms covers both with room.
constexpr int64_t kArrivalMarginNs = 100'000'000;
// The front end has settled this long before machine time 0 reads the line:
// the comparator's DC removal (a 32 ms time constant) then moves an edge by
// well under a microsecond.
constexpr int64_t kSettleNs = 300'000'000;
// A sound server can take a second or two to deliver the first block.
constexpr auto kFirstSamplesTimeout = std::chrono::seconds(5);
constexpr auto kCloseTimeout = std::chrono::seconds(1);
// About five seconds of toggles of a tone at half the sample rate: far more
// than the delay and any pause between two status reads.
constexpr uint64_t kRingToggles = uint64_t{1} << 19;
// The tracker's stretches are some 0.17 s long: some three minutes of them,
// far more than the longest gate.
constexpr uint64_t kRingStretches = 1024;
// A reference's falls: some ten seconds of a tone at half the sample rate,
// far more than the longest gate.
constexpr uint64_t kRingFalls = uint64_t{1} << 18;

// What makes edges of the captured samples and the reference's front end,
// with their output kept between blocks so that its lists stop growing once
// they have held a block's. Started and stopped on the main thread, fed on
// SDL's capture thread.
EdgeMaker Edges;
FrontEndOutput EdgesOut;
ReferenceTrack ReferenceFront;
FrontEndOutput ReferenceOut;

void EmitStretch(const FrontEndStretch& stretch);
void EmitGap(const FrontEndGap& gap);

// One producer (SDL's capture thread, or the watch on the server while no
// capture thread runs), one consumer (the counter's thread). An item keeps
// its frame in the stream as the front end gave it (position) until it is
// published; then its place on the stream's line (line: the frame with the
// gaps before it) and its real time through the capture clock.
struct ToggleSlot {
  double position = 0;
  std::atomic<double> line{0};
  std::atomic<int64_t> real_ns{0};
};
// A stretch of samples and the front end's word for it, on both time lines,
// with the tone's power and the noise's in its band where it is a block of
// a tone.
struct StretchSlot {
  double begin_position = 0, end_position = 0;
  std::atomic<double> begin{0}, end{0};
  std::atomic<int64_t> begin_ns{0}, end_ns{0};
  std::atomic<uint8_t> quality{0};
  std::atomic<bool> tone{false};
  std::atomic<double> tone_power{0}, noise_power{0};
};

// A keyed tone's key-up gap (FrontEndGap): its falls as stretches' ends,
// and the periods of the wide one.
struct GapSlot {
  StretchSlot span;  // last_fall to next_fall
  StretchSlot wide;  // from_fall to to_fall
  std::atomic<int> periods{0};
};

// Where the stream had no samples, on its line: a gap (the server delivered
// nothing for a time) or the time the server was gone (open-ended while it
// is). Published as the other items; an open hole's end is set once.
struct HoleSlot {
  std::atomic<double> begin{0}, end{0};
  std::atomic<uint8_t> word{0};
};
constexpr uint64_t kRingHoles = 256;

// --reference: the falling edges and the stretches of the reference's
// front end, in rings of their own.
struct ReferenceRing {
  ToggleSlot falls[kRingFalls];
  StretchSlot stretches[kRingStretches];
  std::atomic<uint64_t> falls_published{0};
  std::atomic<uint64_t> stretches_published{0};
  // Capture thread only.
  uint64_t falls_written = 0;
  uint64_t stretches_written = 0;
};
ReferenceRing ReferenceRings;

// The capture clock's map as the capture thread last left it, for the
// paced clock on the counter's thread.
struct CaptureMap {
  double base_real_ns = 0;
  int64_t base_sample = 0;
  double ns_per_sample = 0;
};

// From a frame of the stream on, its line lies `offset` frames further.
struct LineStep {
  int64_t from_frame = 0;
  int64_t offset = 0;
};
constexpr size_t kMostLineSteps = 4096;

struct CaptureRing {
  ToggleSlot toggles[kRingToggles];
  StretchSlot stretches[kRingStretches];
  std::atomic<uint64_t> stretches_published{0};
  GapSlot gaps[kRingStretches];
  std::atomic<uint64_t> gaps_published{0};
  HoleSlot holes[kRingHoles];
  std::atomic<uint64_t> holes_published{0};
  std::atomic<uint64_t> published{0};
  std::atomic<uint64_t> samples{0};
  std::atomic<bool> anchored{false};
  // Every item before this line frame is published (the counter reads no
  // further), unless the stream is lost: then it reads on into the hole.
  std::atomic<int64_t> ready_line{0};
  std::atomic<bool> lost{false};
  // Gaps closed so far: the counter's watch on a stalled stream ends at
  // the next.
  std::atomic<uint64_t> gaps_closed{0};
  // The counter's thread: how far on the line it may have read while the
  // stream was stalled or lost (0: not past what is published).
  std::atomic<int64_t> horizon_line{0};
  // The real time at which the last block came.
  std::atomic<int64_t> arrived_ns{0};
  int rate_hz = kWantedRateHz;
  // The stream's channels and the one read (0: the first).
  int channels = 1;
  int channel = 0;
  std::vector<float> mono;  // made before the capture starts
  int64_t delay_ns = 0;
  pc::SeqLock<CaptureMap> map;
  pc::SeqLock<CardClockFigures> card;
  // Capture thread only.
  CaptureClock clock;
  std::vector<LineStep> steps;  // room made before the capture starts
  uint64_t written = 0;
  uint64_t stretches_written = 0;
  uint64_t gaps_written = 0;
  uint64_t holes_written = 0;
  int64_t settle_samples = 0;
  // Whether the last hole is open (the server is gone).
  bool hole_open = false;
};
CaptureRing Ring;
std::atomic<SDL_AudioDeviceID> Device{0};
bool exit_hook = false;

int64_t OffsetAt(double frame) {
  for (auto step = Ring.steps.rbegin(); step != Ring.steps.rend(); ++step)
    if (frame >= static_cast<double>(step->from_frame)) return step->offset;
  return 0;
}
double LineOf(double frame) { return frame + static_cast<double>(OffsetAt(frame)); }

void EmitToggle(double position) {
  Ring.toggles[Ring.written % kRingToggles].position = position;
  ++Ring.written;
}

void PutStretch(StretchSlot* slots, uint64_t* written, const FrontEndStretch& stretch) {
  StretchSlot& slot = slots[*written % kRingStretches];
  slot.begin_position = static_cast<double>(stretch.begin);
  slot.end_position = static_cast<double>(stretch.end);
  slot.quality.store(static_cast<uint8_t>(stretch.quality), std::memory_order_relaxed);
  slot.tone.store(stretch.hz > 0, std::memory_order_relaxed);
  slot.tone_power.store(stretch.tone_power, std::memory_order_relaxed);
  slot.noise_power.store(stretch.noise_power, std::memory_order_relaxed);
  ++*written;
}

void EmitStretch(const FrontEndStretch& stretch) { PutStretch(Ring.stretches, &Ring.stretches_written, stretch); }

void EmitGap(const FrontEndGap& gap) {
  GapSlot& slot = Ring.gaps[Ring.gaps_written % kRingStretches];
  slot.span.begin_position = gap.last_fall;
  slot.span.end_position = gap.next_fall;
  slot.wide.begin_position = gap.from_fall;
  slot.wide.end_position = gap.to_fall;
  slot.periods.store(gap.periods, std::memory_order_relaxed);
  ++Ring.gaps_written;
}

// ---- publishing: each item takes its place on the line once its frames
// are beyond doubt ------------------------------------------------------------

int64_t RealOf(double line) { return std::llround(CaptureClockRealNs(Ring.clock, line)); }

void StampToggle(ToggleSlot* slot) {
  const double line = LineOf(slot->position);
  slot->line.store(line, std::memory_order_relaxed);
  slot->real_ns.store(RealOf(line), std::memory_order_relaxed);
}

void StampStretch(StretchSlot* slot) {
  const double begin = LineOf(slot->begin_position), end = LineOf(slot->end_position);
  slot->begin.store(begin, std::memory_order_relaxed);
  slot->end.store(end, std::memory_order_relaxed);
  slot->begin_ns.store(RealOf(begin), std::memory_order_relaxed);
  slot->end_ns.store(RealOf(end), std::memory_order_relaxed);
}

// Toggles come out in the order of their frames; stretches and key-up gaps
// nearly so: each list is published up to its first item that is not
// ready (that begins at or after `ready`, a position of the front end).
void PublishToggles(ToggleSlot* slots, uint64_t room, uint64_t written, std::atomic<uint64_t>* published,
                    double ready) {
  uint64_t i = published->load(std::memory_order_relaxed);
  if (written > room && i < written - room) i = written - room;
  for (; i < written && slots[i % room].position < ready; ++i) StampToggle(&slots[i % room]);
  published->store(i, std::memory_order_release);
}

void PublishStretches(StretchSlot* slots, uint64_t written, std::atomic<uint64_t>* published, double ready) {
  uint64_t i = published->load(std::memory_order_relaxed);
  if (written > kRingStretches && i < written - kRingStretches) i = written - kRingStretches;
  for (; i < written && slots[i % kRingStretches].begin_position < ready; ++i) StampStretch(&slots[i % kRingStretches]);
  published->store(i, std::memory_order_release);
}

void PublishGaps(double ready) {
  uint64_t i = Ring.gaps_published.load(std::memory_order_relaxed);
  if (Ring.gaps_written > kRingStretches && i < Ring.gaps_written - kRingStretches) i = Ring.gaps_written - kRingStretches;
  for (; i < Ring.gaps_written && Ring.gaps[i % kRingStretches].span.begin_position < ready; ++i) {
    StampStretch(&Ring.gaps[i % kRingStretches].span);
    StampStretch(&Ring.gaps[i % kRingStretches].wide);
  }
  Ring.gaps_published.store(i, std::memory_order_release);
}

// Everything of the front ends before stream frame `ready_frame` goes out.
void PublishUpTo(int64_t ready_frame) {
  const double ready = static_cast<double>(ready_frame);
  PublishToggles(Ring.toggles, kRingToggles, Ring.written, &Ring.published, ready);
  PublishStretches(Ring.stretches, Ring.stretches_written, &Ring.stretches_published, ready);
  PublishGaps(ready);
  ReferenceRing& r = ReferenceRings;
  PublishToggles(r.falls, kRingFalls, r.falls_written, &r.falls_published, ready);
  PublishStretches(r.stretches, r.stretches_written, &r.stretches_published, ready);
  Ring.ready_line.store(std::llround(static_cast<double>(ready_frame) + OffsetAt(static_cast<double>(ready_frame))),
                        std::memory_order_release);
}

void ClearOutput(FrontEndOutput* out) {
  out->edges.clear();
  out->stretches.clear();
  out->gaps.clear();
}

void ReferenceFeed(const float* interleaved, int count) {
  ReferenceRing& r = ReferenceRings;
  ClearOutput(&ReferenceOut);
  ReferenceFront.Feed(interleaved, static_cast<size_t>(count), Ring.channels, &ReferenceOut);
  for (const FrontEndEdge& edge : ReferenceOut.edges) {
    if (!edge.falling) continue;
    r.falls[r.falls_written++ % kRingFalls].position = edge.position;
  }
  for (const FrontEndStretch& stretch : ReferenceOut.stretches) PutStretch(r.stretches, &r.stretches_written, stretch);
}

void EmitEdges(const FrontEndOutput& out) {
  for (const FrontEndEdge& edge : out.edges)
    for (int n = TogglesOfEdge(Ring.written, edge.falling); n > 0; --n) EmitToggle(edge.position);
  for (const FrontEndStretch& stretch : out.stretches) EmitStretch(stretch);
  for (const FrontEndGap& gap : out.gaps) EmitGap(gap);
}

void PublishMap() {
  pc::SeqLockWrite(Ring.map, CaptureMap{Ring.clock.base_real_ns, Ring.clock.base_sample, Ring.clock.ns_per_sample});
}

// A hole on the line from `begin` (line frames), open-ended until closed.
void OpenHole(double begin, GateWord word) {
  HoleSlot& slot = Ring.holes[Ring.holes_written % kRingHoles];
  slot.begin.store(begin, std::memory_order_relaxed);
  slot.end.store(std::numeric_limits<double>::infinity(), std::memory_order_relaxed);
  slot.word.store(static_cast<uint8_t>(word), std::memory_order_relaxed);
  ++Ring.holes_written;
  Ring.holes_published.store(Ring.holes_written, std::memory_order_release);
  Ring.hole_open = true;
}

void CloseHole(double end) {
  Ring.holes[(Ring.holes_written - 1) % kRingHoles].end.store(end, std::memory_order_release);
  Ring.hole_open = false;
}

// The front ends take up the stream of a server that came back as they take
// up a gap: their filters need this long before edges and words are sound
// again, and the hole covers it.
constexpr int64_t kResumeSettleNs = 300'000'000;

// The frames from the doubtful one on came `gap` frames later on the line.
void TakeGap(int64_t from_frame, int64_t gap) {
  const double begin = static_cast<double>(from_frame + OffsetAt(static_cast<double>(from_frame)));
  if (Ring.steps.size() < kMostLineSteps) Ring.steps.push_back({from_frame, Ring.clock.offset_frames});
  RecorderNoteGap(from_frame, gap, Ring.hole_open);
  if (Ring.hole_open) {
    CloseHole(begin + static_cast<double>(gap) + static_cast<double>(kResumeSettleNs) * Ring.rate_hz / 1e9);
  } else {
    OpenHole(begin, GateWord::Gap);
    CloseHole(begin + static_cast<double>(gap));
  }
  Ring.lost.store(false, std::memory_order_release);
  Ring.horizon_line.store(0, std::memory_order_relaxed);
  Ring.gaps_closed.fetch_add(1, std::memory_order_release);
}

// The anchor came to rest: what the capture kept so far is published.
void FixAnchor() {
  CaptureClockFix(&Ring.clock);
  PublishMap();
  Ring.anchored.store(true, std::memory_order_release);
}

int64_t ReadyFrame(int64_t delivered) {
  int64_t ready = Edges.Done();
  if (ReferenceFront.On()) ready = std::min(ready, ReferenceFront.Done());
  ready = std::min(ready, delivered);
  if (Ring.clock.doubtful) ready = std::min(ready, Ring.clock.doubtful_frame);
  return ready;
}

void CaptureCallback(void*, Uint8* stream, int bytes) {
  const int64_t arrival_ns = pc::RealMonotonicNs();
  // A device the server dropped goes on calling with silence it never sent.
  if (SDL_GetAudioDeviceStatus(Device.load(std::memory_order_relaxed)) != SDL_AUDIO_PLAYING) return;
  const int count = bytes / static_cast<int>(sizeof(float)) / Ring.channels;
  const int64_t first = static_cast<int64_t>(Ring.samples.load(std::memory_order_relaxed));
  const float* samples = reinterpret_cast<const float*>(stream);
  RecorderTap(samples, count, first);
  if (ReferenceFront.On()) ReferenceFeed(samples, count);
  if (Ring.channels > 1) {
    if (Ring.mono.size() < static_cast<size_t>(count)) Ring.mono.resize(count);
    TakeChannel(samples, static_cast<size_t>(count), Ring.channels, Ring.channel, Ring.mono.data());
    samples = Ring.mono.data();
  }
  ClearOutput(&EdgesOut);
  Edges.Feed(samples, static_cast<size_t>(count), &EdgesOut);
  EmitEdges(EdgesOut);
  // The counter read on past what was published while nothing came: what
  // comes now lies after a gap, beyond where it read.
  const int64_t horizon = Ring.horizon_line.load(std::memory_order_acquire);
  if (horizon > 0 && Ring.clock.fixed) {
    if (!Ring.clock.doubtful) {
      const int64_t ready = Ring.ready_line.load(std::memory_order_relaxed) - Ring.clock.offset_frames;
      CaptureClockLost(&Ring.clock, std::min(ready, first), horizon);
    }
    Ring.clock.least_line_after_gap = std::max(Ring.clock.least_line_after_gap, horizon);
  }
  const int64_t doubtful_from = Ring.clock.doubtful_frame;
  int64_t gap = 0;
  const StreamVerdict verdict = CaptureClockArrival(&Ring.clock, arrival_ns, first, count, &gap);
  if (verdict == StreamVerdict::Gap) TakeGap(doubtful_from, gap);
  if (!Ring.clock.fixed && first + count >= Ring.settle_samples) FixAnchor();
  if (Ring.clock.fixed) {
    PublishMap();
    pc::SeqLockWrite(Ring.card, Ring.clock.card.figures);
    PublishUpTo(ReadyFrame(first + count));
  }
  Ring.arrived_ns.store(arrival_ns, std::memory_order_relaxed);
  Ring.samples.store(first + count, std::memory_order_release);
}

// ---- the counter's side ---------------------------------------------------

// On the virtual and the paced clock, machine time t reads the sample
// clock: machine time 0 is a whole frame, the one nearest to where the
// sample clock stood, less the delay, when the clock started (the paced
// clock starts where the sample clock is, see CaptureTimeNs; the virtual
// clock at sample 0). A time on that line is (frame - origin) / rate,
// exactly as a replay of the recording, which begins at the origin, times
// the same sample.
int64_t OriginFrame() {
  return std::llround(static_cast<double>(pc::Clock.real_start_ns - Ring.delay_ns) * Ring.rate_hz / 1e9);
}
int64_t SampleLineNs(double position) {
  return std::llround((position - static_cast<double>(OriginFrame())) * 1e9 / Ring.rate_hz);
}
// Where on a toggle's time line machine time t reads: machine time itself
// on the sample clock's line; on the real clock, the monotonic clock
// through the capture clock, the delay behind it.
int64_t LineTime(int64_t t_ns) {
  if (pc::Clock.virtual_time) return t_ns;
  return t_ns - Ring.delay_ns + pc::Clock.real_start_ns;
}
int64_t SlotTime(const ToggleSlot& slot) {
  if (pc::Clock.virtual_time) return SampleLineNs(slot.line.load(std::memory_order_relaxed));
  return slot.real_ns.load(std::memory_order_relaxed);
}
int64_t ToggleTime(uint64_t i) { return SlotTime(Ring.toggles[i % kRingToggles]); }

int64_t StretchTime(const StretchSlot& slot, bool end) {
  if (pc::Clock.virtual_time) return SampleLineNs((end ? slot.end : slot.begin).load(std::memory_order_relaxed));
  return (end ? slot.end_ns : slot.begin_ns).load(std::memory_order_relaxed);
}

// A ring holds the newest half of what it has room for: the half the
// capture thread may overwrite next is not read.
Held HeldOf(const std::atomic<uint64_t>& published, uint64_t room) {
  const uint64_t known = published.load(std::memory_order_acquire);
  return {known > room / 2 ? known - room / 2 : 0, known};
}

TimedStretch TimedOf(const StretchSlot& slot) {
  return {StretchTime(slot, false), StretchTime(slot, true),
          static_cast<GateWord>(slot.quality.load(std::memory_order_relaxed)),
          slot.tone.load(std::memory_order_relaxed), slot.tone_power.load(std::memory_order_relaxed),
          slot.noise_power.load(std::memory_order_relaxed)};
}

// ---- the counter's watch on the stream ------------------------------------

// The counter waits for samples that have not come: while its thread runs
// on and nothing comes for this long, the stream has stalled (a suspended
// source sends nothing at all), and machine time goes on into a hole.
constexpr int64_t kStallNs = 500'000'000;
// Two looks further apart than this: the counter's thread was held too
// (stopped, or the PC busy), and cannot tell what the stream did meanwhile.
constexpr int64_t kLookGapNs = 50'000'000;
// Paced time looks at its input every half millisecond of machine time:
// it stops short of the published samples by more than that.
constexpr int64_t kReadySlackNs = 2'000'000;
// A hole's edges are not known to a block, and the front end's filters ring
// across them: the gates near one are marked too.
constexpr int64_t kHoleMarginNs = 50'000'000;

struct StreamWatch {
  uint64_t samples_seen = 0;
  int64_t waiting_since_ns = 0;
  int64_t last_look_ns = 0;
  // Stalled: machine time reads on into a hole from stall_line (line
  // frames) until the capture closes the gap (gaps_closed moves on).
  bool stalled = false;
  double stall_line = 0;
  uint64_t gaps_closed = 0;
};
StreamWatch Watch;

double MapLineAt(const CaptureMap& map, int64_t real_ns) {
  return static_cast<double>(map.base_sample) + (static_cast<double>(real_ns) - map.base_real_ns) / map.ns_per_sample;
}
int64_t LineFrameNs(double line) { return std::llround(line * 1e9 / Ring.rate_hz); }

// The counter's thread, as paced time looks at its input: whether the
// stream has stalled under it.
bool StreamStalled(int64_t now_ns, bool waiting) {
  StreamWatch& w = Watch;
  const uint64_t samples = Ring.samples.load(std::memory_order_acquire);
  if (w.stalled && Ring.gaps_closed.load(std::memory_order_acquire) != w.gaps_closed) w.stalled = false;
  if (samples != w.samples_seen || now_ns - w.last_look_ns > kLookGapNs || !waiting) w.waiting_since_ns = now_ns;
  w.samples_seen = samples;
  w.last_look_ns = now_ns;
  if (!w.stalled && now_ns - w.waiting_since_ns > kStallNs) {
    w.stalled = true;
    w.stall_line = static_cast<double>(Ring.ready_line.load(std::memory_order_acquire));
    w.gaps_closed = Ring.gaps_closed.load(std::memory_order_acquire);
  }
  return w.stalled;
}

// A hole's word near (from, to], times on the store's line (machine time on
// the sample clock, real time on the real clock).
GateWord HoleWordNear(int64_t from, int64_t to, double begin, double end, GateWord word) {
  const auto at = [](double line) -> int64_t {
    if (std::isinf(line)) return INT64_MAX;
    if (pc::Clock.virtual_time) return SampleLineNs(line);
    const CaptureMap map = pc::SeqLockRead(Ring.map);
    return std::llround(map.base_real_ns + (line - static_cast<double>(map.base_sample)) * map.ns_per_sample);
  };
  const int64_t margin = kHoleMarginNs + Edges.LatencySamples() * 1'000'000'000 / Ring.rate_hz;
  const int64_t hole_end = at(end);
  const bool near = at(begin) - margin < to && (hole_end == INT64_MAX || hole_end + margin > from);
  return near ? word : GateWord::None;
}

GateWord HoleWordOf(int64_t from, int64_t to) {
  GateWord word = GateWord::None;
  const Held held = HeldOf(Ring.holes_published, kRingHoles);
  for (uint64_t i = held.oldest; i < held.known; ++i) {
    const HoleSlot& hole = Ring.holes[i % kRingHoles];
    word = Worse(word, HoleWordNear(from, to, hole.begin.load(std::memory_order_relaxed),
                                    hole.end.load(std::memory_order_acquire),
                                    static_cast<GateWord>(hole.word.load(std::memory_order_relaxed))));
  }
  if (Watch.stalled)
    word = Worse(word, HoleWordNear(from, to, Watch.stall_line, std::numeric_limits<double>::infinity(),
                                    Ring.lost.load(std::memory_order_acquire) ? GateWord::InputLost : GateWord::Gap));
  return word;
}

// The rings as the timeline reads them, on the counter's thread. What the
// capture has published is all there is: no item's place is settled before
// it is published, and the signal has no end.
struct RingStore {
  void Reach(int64_t) const {}
  int64_t Line(int64_t t_ns) const { return LineTime(t_ns); }
  int64_t SettledNs() const { return INT64_MIN; }
  int64_t EndNs() const { return INT64_MAX; }
  // A microsecond either side for the rounding of two time lines.
  int64_t KeyUpSlackNs() const { return 1000; }
  Held Toggles() const { return HeldOf(Ring.published, kRingToggles); }
  int64_t Toggle(uint64_t i) const { return ToggleTime(i); }
  Held Stretches(bool reference) const {
    return HeldOf(reference ? ReferenceRings.stretches_published : Ring.stretches_published, kRingStretches);
  }
  TimedStretch Stretch(bool reference, uint64_t i) const {
    const StretchSlot* slots = reference ? ReferenceRings.stretches : Ring.stretches;
    return TimedOf(slots[i % kRingStretches]);
  }
  Held Gaps() const { return HeldOf(Ring.gaps_published, kRingStretches); }
  TimedGap Gap(uint64_t i) const {
    const GapSlot& slot = Ring.gaps[i % kRingStretches];
    return {StretchTime(slot.span, false), StretchTime(slot.span, true), StretchTime(slot.wide, false),
            StretchTime(slot.wide, true), slot.periods.load(std::memory_order_relaxed)};
  }
  Held Falls() const { return HeldOf(ReferenceRings.falls_published, kRingFalls); }
  int64_t Fall(uint64_t i) const { return SlotTime(ReferenceRings.falls[i % kRingFalls]); }
  void Forget(int64_t, uint64_t) const {}
  GateWord HoleWord(int64_t from_ns, int64_t to_ns) const { return HoleWordOf(from_ns, to_ns); }
};
SampleTimeline<RingStore> Timeline;

uint8_t AudioLines(int64_t t_ns) { return Timeline.Lines(t_ns); }
uint8_t AudioChanges(int64_t from_ns, int64_t to_ns) { return Timeline.Changes(from_ns, to_ns); }

}  // namespace

int64_t AudioFallTime(int64_t from_ns, int64_t to_ns) { return Timeline.FallTime(from_ns, to_ns); }

namespace {

const pc::LineSource kAudioSource{AudioLines, AudioChanges, nullptr, nullptr, AudioFallTime, nullptr};

std::string CaptureDevices() {
  std::string names;
  int count = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    if (!name) continue;
    names += names.empty() ? "" : ", ";
    names += std::string("'") + name + "'";
  }
  return names.empty() ? "none found" : names;
}

std::string SdlError() {
  std::string text = SDL_GetError();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

void ResetRing(int rate_hz, int channels, int frames, const InputOptions& options) {
  const ToneChoice& tone = options.tone;
  Ring.channels = channels;
  Ring.channel = tone.channel;
  Ring.mono.assign(channels > 1 ? frames : 0, 0.0f);
  Ring.published.store(0);
  Ring.samples.store(0);
  Ring.anchored.store(false);
  Ring.rate_hz = rate_hz;
  Ring.written = 0;
  Ring.stretches_published.store(0);
  Ring.stretches_written = 0;
  Ring.gaps_published.store(0);
  Ring.gaps_written = 0;
  Ring.holes_published.store(0);
  Ring.holes_written = 0;
  Ring.hole_open = false;
  Ring.ready_line.store(0);
  Ring.lost.store(false);
  Ring.gaps_closed.store(0);
  Ring.horizon_line.store(0);
  Ring.arrived_ns.store(0);
  Ring.steps.clear();
  Ring.steps.reserve(kMostLineSteps);
  pc::SeqLockWrite(Ring.card, CardClockFigures{});
  Watch = StreamWatch{};
  Edges.Start(rate_hz, options);
  ReferenceFront.Start(rate_hz, options, static_cast<size_t>(frames));
  ReferenceRings.falls_written = ReferenceRings.stretches_written = 0;
  ReferenceRings.falls_published.store(0);
  ReferenceRings.stretches_published.store(0);
  Ring.delay_ns = Edges.LatencySamples() * 1'000'000'000 / rate_hz + kArrivalMarginNs;
  CaptureClockStart(&Ring.clock, rate_hz);
  const char* driver = SDL_GetCurrentAudioDriver();
  Ring.clock.every_sample_kept = driver && std::strcmp(driver, "disk") == 0;
  pc::SeqLockWrite(Ring.map, CaptureMap{});
  Ring.settle_samples = (Ring.delay_ns + kSettleNs) * rate_hz / 1'000'000'000;
  Timeline = SampleTimeline<RingStore>{};
}

bool WaitForFirstSamples() {
  const auto deadline = std::chrono::steady_clock::now() + kFirstSamplesTimeout;
  while (!Ring.anchored.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string DeviceName(const char* name) { return name ? std::string("'").append(name).append("'") : "(the default)"; }

// The channels the capture device has, where the sound system tells; 0
// where it does not.
int DeviceChannels(const char* name) {
  SDL_AudioSpec format{};
  if (!name) {
    char* default_name = nullptr;
    if (SDL_GetDefaultAudioInfo(&default_name, &format, 1) != 0) return 0;
    SDL_free(default_name);
    return format.channels;
  }
  for (int i = 0, count = SDL_GetNumAudioDevices(1); i < count; ++i) {
    const char* listed = SDL_GetAudioDeviceName(i, 1);
    if (listed && std::string(listed) == name && SDL_GetAudioDeviceSpec(i, 1, &format) == 0) return format.channels;
  }
  return 0;
}

// The channels to capture: one (the sound server's mix) unless one is
// chosen; then all of the device's, or as many as the choice needs.
int ChannelsToOpen(int device_channels, const ToneChoice& tone) {
  if (tone.channel == 0 && tone.reference_channel == 0) return 1;
  if (device_channels > 0) return device_channels;
  return 2;
}

}  // namespace

int64_t CaptureDelayNs() { return Ring.delay_ns; }

namespace {

// Now on the stream's line, in ns from its frame 0: the monotonic clock
// through the capture clock's map, which follows the card's drift.
int64_t MapNowNs(int64_t real_ns) {
  const CaptureMap map = pc::SeqLockRead(Ring.map);
  if (map.ns_per_sample <= 0) return 0;
  return LineFrameNs(MapLineAt(map, real_ns));
}

}  // namespace

// Paced time kept to this reads every sample a delay after the card took
// it, whatever the drift, and never a sample that has not come yet: it
// stops short of what the capture has published. Where the stream stalls
// (nothing comes while the counter waits) or the server is gone, it goes
// on with the map, reading a hole, so that the run keeps to real time.
int64_t CaptureTimeNs() {
  const int64_t real_ns = pc::RealMonotonicNs();
  const int64_t now_ns = MapNowNs(real_ns);
  const int64_t ready_ns = LineFrameNs(static_cast<double>(Ring.ready_line.load(std::memory_order_acquire)));
  const int64_t cap_ns = ready_ns + Ring.delay_ns - kReadySlackNs;
  const bool lost = Ring.lost.load(std::memory_order_acquire);
  if (!StreamStalled(real_ns, now_ns > cap_ns) && !lost) return std::min(now_ns, cap_ns);
  // How far the counter may read on the line from here: the capture puts
  // what comes next beyond it.
  const int64_t horizon = std::llround(static_cast<double>(now_ns - Ring.delay_ns + kReadySlackNs) * Ring.rate_hz / 1e9);
  if (horizon > Ring.horizon_line.load(std::memory_order_relaxed))
    Ring.horizon_line.store(horizon, std::memory_order_release);
  return now_ns;
}

int64_t CaptureLagBoundNs() {
  // The toggles of a tone at half the sample rate that half the ring holds,
  // less the delay and half a second to spare.
  const int64_t held_ns = static_cast<int64_t>(kRingToggles / 2 * 1e9 / Ring.rate_hz);
  return std::clamp(held_ns - Ring.delay_ns - 500'000'000, int64_t{100'000'000}, pc::kDefaultLagBoundNs);
}
uint64_t CapturedSamples() { return Ring.samples.load(std::memory_order_acquire); }
int CaptureRateHz() { return Ring.rate_hz; }

double CaptureFrameAt(int64_t t_ns) {
  if (pc::Clock.virtual_time) return static_cast<double>(OriginFrame()) + static_cast<double>(t_ns) * Ring.rate_hz / 1e9;
  const double line_ns = static_cast<double>(LineTime(t_ns));
  const CaptureMap map = pc::SeqLockRead(Ring.map);
  return map.ns_per_sample > 0 ? map.base_sample + (line_ns - map.base_real_ns) / map.ns_per_sample : 0;
}

namespace {

// When the card had the sample the line reads at machine time t. On the real
// clock the line is the monotonic clock itself; on the paced and the virtual
// clock it is the sample clock, as far behind now as it is behind the
// sample clock's now.
int64_t CaptureInputTimeNs(int64_t t_ns) {
  if (!pc::Clock.virtual_time) return LineTime(t_ns);
  const int64_t sample_clock_ns = std::llround(CaptureFrameAt(t_ns) * 1e9 / Ring.rate_hz);
  const int64_t real_ns = pc::RealMonotonicNs();
  return real_ns - (MapNowNs(real_ns) - sample_clock_ns);
}

// The line source's table has no room for a context: there is one capture,
// and the input that opened it closes it.
class AudioInput;
AudioInput* capture_owner = nullptr;

// SDL's capture thread waits for the sound server's next block, and closing
// the device waits for that thread: a stream that stopped (a suspended
// source) would hold the close for ever. It is closed aside; true when it
// closed within the time. SDL frees its per-thread data (the error text)
// only on threads it made itself, so threads of ours that call it free it
// before they end.
bool CloseDevice(SDL_AudioDeviceID device) {
  auto closed = std::make_shared<std::atomic<bool>>(false);
  std::thread([device, closed] {
    SDL_CloseAudioDevice(device);
    closed->store(true);
    SDL_TLSCleanup();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + kCloseTimeout;
  while (!closed->load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return closed->load();
}

// How the capture was opened, to open it again the same way when the
// server comes back: the same device, rate and channels (the server
// converts what it must).
struct CaptureOpening {
  std::string device;
  SDL_AudioSpec spec{};
};

SDL_AudioDeviceID OpenCapture(const CaptureOpening& opening, SDL_AudioSpec* got, int allowed) {
  SDL_AudioSpec want = opening.spec;
  want.callback = CaptureCallback;
  return SDL_OpenAudioDevice(opening.device.empty() ? nullptr : opening.device.c_str(), 1, &want, got, allowed);
}

// A server that is gone is looked for again this often.
constexpr auto kReconnectPeriod = std::chrono::seconds(1);
constexpr auto kLossLook = std::chrono::milliseconds(100);

class AudioInput : public Input {
 public:
  explicit AudioInput(CaptureOpening opening) : Input(&kAudioSource), opening_(std::move(opening)) {
    clock_.port_cost_ns = FilePortCostNs(Ring.rate_hz);
    clock_.lag_bound_ns = CaptureLagBoundNs();
    clock_.time_ns = CaptureTimeNs;
    capture_owner = this;
    watcher_ = std::thread([this] { WatchTheServer(); });
  }
  ~AudioInput() override {
    stop_.store(true);
    if (watcher_.joinable()) watcher_.join();
    if (capture_owner != this) return;
    StopCapture();
    capture_owner = nullptr;
  }
  GateWord Quality(int64_t from_ns, int64_t to_ns) override {
    SayNewHoles();
    return Edges.Words() ? Timeline.Quality(from_ns, to_ns) : HoleWordOf(LineTime(from_ns), LineTime(to_ns));
  }
  bool HasLevel() const override { return Edges.Words(); }
  bool Level(int64_t from_ns, int64_t to_ns, double* level_dbfs, double* snr_db) override {
    return Edges.Words() && Timeline.Level(from_ns, to_ns, level_dbfs, snr_db);
  }
  bool KeyUp(int64_t first_ns, int64_t last_ns, int* periods, int64_t* span_ns) override {
    return Edges.Words() && Timeline.KeyUp(first_ns, last_ns, periods, span_ns);
  }
  bool HasReference() const override { return ReferenceFront.On(); }
  bool Reference(int64_t from_ns, int64_t to_ns, double* hz) override {
    return ReferenceFront.On() && Timeline.ReferenceHz(from_ns, to_ns, hz);
  }
  GateWord ReferenceQuality(int64_t from_ns, int64_t to_ns) override {
    return ReferenceFront.On() ? Timeline.ReferenceQuality(from_ns, to_ns) : GateWord::None;
  }
  bool ReferenceCovers(int64_t from_ns, int64_t to_ns, double period_ns) override {
    return !ReferenceFront.On() || Timeline.ReferenceCovers(from_ns, to_ns, kReferenceGapPeriods * period_ns);
  }
  bool HasFit() const override { return true; }
  bool Fit(int64_t first_ns, int64_t last_ns, double period_ns, PhaseFit* fit) override {
    return Timeline.Fit(first_ns, last_ns, period_ns, fit);
  }
  bool ReferenceFit(int64_t first_ns, int64_t last_ns, double period_ns, PhaseFit* fit) override {
    return ReferenceFront.On() && Timeline.ReferenceFit(first_ns, last_ns, period_ns, fit);
  }
  int FallsLost(int64_t from_ns, int64_t to_ns) override { return Timeline.FallsLost(from_ns, to_ns); }
  bool Live() const override { return true; }
  int64_t LiveTimeNs(int64_t machine_ns) override { return CaptureInputTimeNs(machine_ns); }
  bool CardClock(CardClockFigures* figures) const override {
    *figures = pc::SeqLockRead(Ring.card);
    return true;
  }
  InputLosses Losses() const override {
    InputLosses losses;
    losses.gaps = gaps_said_;
    losses.gap_seconds = gap_seconds_;
    losses.lost = lost_times_.load();
    return losses;
  }

 private:
  // Each hole the capture closed, said once on standard error (counter's
  // thread); a gap's length counts for the summary.
  void SayNewHoles() {
    const int lost = lost_times_.load(std::memory_order_acquire);
    const uint64_t published = Ring.holes_published.load(std::memory_order_acquire);
    if (lost > losses_said_ && published > 0) {
      losses_said_ = lost;
      const double begin = Ring.holes[(published - 1) % kRingHoles].begin.load(std::memory_order_relaxed);
      Say("zentrolo: the sound server is gone: no input from %.1f s on; trying again every second\n",
          SampleLineNs(begin) * 1e-9);
    }
    for (; holes_said_ < published; ++holes_said_) {
      const HoleSlot& hole = Ring.holes[holes_said_ % kRingHoles];
      const double end = hole.end.load(std::memory_order_acquire);
      if (std::isinf(end)) break;
      const double begin = hole.begin.load(std::memory_order_relaxed);
      const double seconds = (end - begin) / Ring.rate_hz;
      if (static_cast<GateWord>(hole.word.load(std::memory_order_relaxed)) != GateWord::Gap) continue;
      ++gaps_said_;
      gap_seconds_ += seconds;
      Say("zentrolo: the sound card's stream had a gap of %.2f s at %.1f s (the server delivered nothing): the "
          "gates it touches are marked gap\n",
          seconds, SampleLineNs(begin) * 1e-9);
    }
  }

  // On a thread of its own: a server that went away is said, and looked for
  // again every second until it is back.
  void WatchTheServer() {
    WatchUntilStopped();
    SDL_TLSCleanup();
  }

  void WatchUntilStopped() {
    while (!stop_.load()) {
      std::this_thread::sleep_for(kLossLook);
      const SDL_AudioDeviceID device = Device.load();
      if (!device || SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_STOPPED) continue;
      if (!CloseDevice(device)) continue;
      Device.store(0);
      TakeTheLoss();
      while (!stop_.load() && !Reopen()) {
        for (auto waited = std::chrono::milliseconds(0); waited < kReconnectPeriod && !stop_.load(); waited += kLossLook)
          std::this_thread::sleep_for(kLossLook);
      }
    }
  }

  // No capture thread runs now: this thread writes the rings. What the
  // front ends hold is published, and the line has a hole from the last
  // frame on, open until the stream is back.
  void TakeTheLoss() {
    const int64_t delivered = static_cast<int64_t>(Ring.samples.load(std::memory_order_relaxed));
    PublishUpTo(delivered);
    const int64_t at_line = delivered + Ring.clock.offset_frames;
    OpenHole(static_cast<double>(at_line), GateWord::InputLost);
    CaptureClockLost(&Ring.clock, delivered, at_line);
    Ring.lost.store(true, std::memory_order_release);
    SetTrouble("the sound server is gone: trying again every second");
    lost_times_.fetch_add(1, std::memory_order_release);
  }

  bool Reopen() {
    SDL_AudioSpec got{};
    const SDL_AudioDeviceID device = OpenCapture(opening_, &got, 0);
    if (!device) return false;
    Device.store(device);
    SDL_PauseAudioDevice(device, 0);
    Say("zentrolo: the sound server is back: capture goes on\n");
    SetTrouble("");
    return true;
  }

  CaptureOpening opening_;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
  std::atomic<int> lost_times_{0};
  uint64_t holes_said_ = 0;
  int losses_said_ = 0;
  int gaps_said_ = 0;
  double gap_seconds_ = 0;
};

}  // namespace

void StopCapture() {
  const SDL_AudioDeviceID device = Device.exchange(0);
  if (!device) return;
  // The front end is freed only once no capture thread can feed it.
  if (CloseDevice(device)) {
    Edges.Stop();
    ReferenceFront.Stop();
  }
}

std::unique_ptr<Input> MakeAudioSource(const std::string& device, const InputOptions& options, std::string* error) {
  StopCapture();
  capture_owner = nullptr;
  const ToneChoice& tone = options.tone;
  // The program's own handlers serve SIGINT and SIGTERM, also during the wait.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = "cannot start sound capture: " + SdlError() +
             "; check the sound system (SDL_AUDIODRIVER), or use --input wav:FILE";
    return nullptr;
  }
  const char* name = device.empty() ? nullptr : device.c_str();
  const int device_channels = DeviceChannels(name);
  std::string problem = device_channels > 0 ? ChannelProblem(device_channels, tone) : "";
  // The server makes a stream of any number of channels from a source of
  // two: a channel beyond those is refused where the device's own count is
  // not known.
  if (device_channels == 0 && ChannelsNeeded(tone) > 2) {
    const std::string asked = ChannelProblem(2, tone);
    problem = "does not say how many channels it has; " + asked.substr(asked.find("; ") + 2) +
              "; name a device that has more with --input audio:NAME (capture devices: " + CaptureDevices() + ")";
  }
  if (!problem.empty()) {
    *error = "the capture device " + DeviceName(name) + " " + problem;
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = kWantedRateHz;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(ChannelsToOpen(device_channels, tone));
  want.samples = static_cast<Uint16>(kWantedRateHz / kBlocksPerSecond);
  want.callback = CaptureCallback;
  CaptureOpening opening;
  opening.device = device;
  opening.spec = want;
  SDL_AudioSpec got{};
  Device = OpenCapture(opening, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (!Device) {
    *error = "cannot open the capture device " + DeviceName(name) + ": " + SdlError() +
             "; capture devices: " + CaptureDevices() + " (name one with --input audio:NAME); or use --input wav:FILE";
    return nullptr;
  }
  problem = ChannelProblem(got.channels, tone);
  if (!problem.empty()) {
    SDL_CloseAudioDevice(Device.exchange(0));
    *error = "the capture device " + DeviceName(name) + " " + problem;
    return nullptr;
  }
  opening.spec.freq = got.freq;
  opening.spec.channels = got.channels;
  // Another rate than asked: blocks of 10 ms at that rate.
  if (got.freq != kWantedRateHz && got.freq % kBlocksPerSecond == 0) {
    SDL_CloseAudioDevice(Device.exchange(0));
    opening.spec.samples = static_cast<Uint16>(got.freq / kBlocksPerSecond);
    Device = OpenCapture(opening, &got, 0);
    if (!Device) {
      *error = "cannot open the capture device " + DeviceName(name) + " at " + std::to_string(opening.spec.freq) +
               " Hz: " + SdlError() + "; or use --input wav:FILE";
      return nullptr;
    }
  }
  ResetRing(got.freq, got.channels, got.samples, options);
  if (options.keep_samples) RecorderArm(got.freq, got.channels);
  if (!exit_hook) std::atexit(StopCapture);
  exit_hook = true;
  SDL_PauseAudioDevice(Device.load(), 0);
  // Counting starts once samples flow, so that the first gate reads the tone.
  if (!WaitForFirstSamples()) {
    StopCapture();
    *error = "the capture device " + DeviceName(name) + " opened but sent no samples in " +
             std::to_string(kFirstSamplesTimeout.count()) +
             " s; check that the sound system is recording from it (not muted or suspended), or use --input wav:FILE";
    return nullptr;
  }
  // Readings corrected by the card's clock as measured against the
  // system's: said at once when that is not itself kept to true time (the
  // summary says it of every capture).
  const SystemClockSync sync = ReadSystemClockSync();
  if (tone.reference_system && !sync.synchronised)
    Say("zentrolo: the system clock is %s; --reference system corrects by the card's clock measured against it\n",
        SystemClockText(sync).c_str());
  return std::make_unique<AudioInput>(std::move(opening));
}
