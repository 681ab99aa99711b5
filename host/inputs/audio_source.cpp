#include "host/inputs/audio_source.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "host/inputs/capture_clock.h"
#include "host/inputs/recorder.h"
#include "host/inputs/sample_edges.h"
#include "host/inputs/sample_timeline.h"
#include "host/inputs/real_sources.h"
#include "host/inputs/stalls.h"
#include "pc/clock.h"
#include "pc/handover.h"

namespace {

constexpr int kWantedRateHz = 48000;
constexpr uint16_t kBufferSamples = 512;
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

// One producer (SDL's capture thread), one consumer (the counter's thread).
// A toggle keeps its sample position (the virtual clock's time line) and
// its real time through the capture clock.
struct ToggleSlot {
  std::atomic<double> position{0};
  std::atomic<int64_t> real_ns{0};
};
// A stretch of samples and the front end's word for it, on both time lines,
// with the tone's power and the noise's in its band where it is a block of
// a tone.
struct StretchSlot {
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

struct CaptureRing {
  ToggleSlot toggles[kRingToggles];
  StretchSlot stretches[kRingStretches];
  std::atomic<uint64_t> stretches_published{0};
  GapSlot gaps[kRingStretches];
  std::atomic<uint64_t> gaps_published{0};
  std::atomic<uint64_t> published{0};
  std::atomic<uint64_t> samples{0};
  std::atomic<bool> anchored{false};
  int rate_hz = kWantedRateHz;
  // The stream's channels and the one read (0: the first).
  int channels = 1;
  int channel = 0;
  std::vector<float> mono;  // made before the capture starts
  int64_t delay_ns = 0;
  pc::SeqLock<CaptureMap> map;
  // Capture thread only.
  CaptureClock clock;
  uint64_t written = 0;
  uint64_t stretches_written = 0;
  uint64_t gaps_written = 0;
  int64_t settle_samples = 0;
};
CaptureRing Ring;
SDL_AudioDeviceID Device = 0;
bool exit_hook = false;

void EmitToggle(double position) {
  ToggleSlot& slot = Ring.toggles[Ring.written % kRingToggles];
  slot.position.store(position, std::memory_order_relaxed);
  slot.real_ns.store(std::llround(CaptureClockRealNs(Ring.clock, position)), std::memory_order_relaxed);
  ++Ring.written;
}

void StoreStretchTimes(StretchSlot* slot) {
  slot->begin_ns.store(std::llround(CaptureClockRealNs(Ring.clock, slot->begin.load(std::memory_order_relaxed))),
                       std::memory_order_relaxed);
  slot->end_ns.store(std::llround(CaptureClockRealNs(Ring.clock, slot->end.load(std::memory_order_relaxed))),
                     std::memory_order_relaxed);
}

void PutStretch(StretchSlot* slots, uint64_t* written, const FrontEndStretch& stretch) {
  StretchSlot& slot = slots[*written % kRingStretches];
  slot.begin.store(static_cast<double>(stretch.begin), std::memory_order_relaxed);
  slot.end.store(static_cast<double>(stretch.end), std::memory_order_relaxed);
  slot.quality.store(static_cast<uint8_t>(stretch.quality), std::memory_order_relaxed);
  slot.tone.store(stretch.hz > 0, std::memory_order_relaxed);
  slot.tone_power.store(stretch.tone_power, std::memory_order_relaxed);
  slot.noise_power.store(stretch.noise_power, std::memory_order_relaxed);
  StoreStretchTimes(&slot);
  ++*written;
}

void EmitStretch(const FrontEndStretch& stretch) { PutStretch(Ring.stretches, &Ring.stretches_written, stretch); }

void EmitGap(const FrontEndGap& gap) {
  GapSlot& slot = Ring.gaps[Ring.gaps_written % kRingStretches];
  slot.span.begin.store(gap.last_fall, std::memory_order_relaxed);
  slot.span.end.store(gap.next_fall, std::memory_order_relaxed);
  slot.wide.begin.store(gap.from_fall, std::memory_order_relaxed);
  slot.wide.end.store(gap.to_fall, std::memory_order_relaxed);
  slot.periods.store(gap.periods, std::memory_order_relaxed);
  StoreStretchTimes(&slot.span);
  StoreStretchTimes(&slot.wide);
  ++Ring.gaps_written;
}

void StoreToggleTime(ToggleSlot* slot) {
  double position = slot->position.load(std::memory_order_relaxed);
  slot->real_ns.store(std::llround(CaptureClockRealNs(Ring.clock, position)), std::memory_order_relaxed);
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
    ToggleSlot& slot = r.falls[r.falls_written++ % kRingFalls];
    slot.position.store(edge.position, std::memory_order_relaxed);
    StoreToggleTime(&slot);
  }
  for (const FrontEndStretch& stretch : ReferenceOut.stretches) PutStretch(r.stretches, &r.stretches_written, stretch);
}

void PublishReference() {
  ReferenceRings.falls_published.store(ReferenceRings.falls_written, std::memory_order_release);
  ReferenceRings.stretches_published.store(ReferenceRings.stretches_written, std::memory_order_release);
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

// The anchor moved while the capture started: the toggles kept so far take
// their times from where it came to rest.
void FixAnchor() {
  CaptureClockFix(&Ring.clock);
  for (uint64_t i = 0; i < Ring.written && i < kRingToggles; ++i) StoreToggleTime(&Ring.toggles[i]);
  for (uint64_t i = 0; i < Ring.stretches_written && i < kRingStretches; ++i) StoreStretchTimes(&Ring.stretches[i]);
  for (uint64_t i = 0; i < Ring.gaps_written && i < kRingStretches; ++i) {
    StoreStretchTimes(&Ring.gaps[i].span);
    StoreStretchTimes(&Ring.gaps[i].wide);
  }
  for (uint64_t i = 0; i < ReferenceRings.falls_written && i < kRingFalls; ++i) StoreToggleTime(&ReferenceRings.falls[i]);
  for (uint64_t i = 0; i < ReferenceRings.stretches_written && i < kRingStretches; ++i)
    StoreStretchTimes(&ReferenceRings.stretches[i]);
  PublishReference();
  Ring.published.store(Ring.written, std::memory_order_release);
  Ring.stretches_published.store(Ring.stretches_written, std::memory_order_release);
  Ring.gaps_published.store(Ring.gaps_written, std::memory_order_release);
  PublishMap();
  Ring.anchored.store(true, std::memory_order_release);
}

void CaptureCallback(void*, Uint8* stream, int bytes) {
  const int64_t arrival_ns = pc::RealMonotonicNs();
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
  CaptureClockArrival(&Ring.clock, arrival_ns, first + count);
  if (!Ring.clock.fixed && first + count >= Ring.settle_samples) FixAnchor();
  PublishMap();
  Ring.published.store(Ring.written, std::memory_order_release);
  Ring.stretches_published.store(Ring.stretches_written, std::memory_order_release);
  Ring.gaps_published.store(Ring.gaps_written, std::memory_order_release);
  if (ReferenceFront.On()) PublishReference();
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
  if (pc::Clock.virtual_time) return SampleLineNs(slot.position.load(std::memory_order_relaxed));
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

// The rings as the timeline reads them, on the counter's thread. What the
// capture has is all there is: no toggle's place is settled before it is
// published, and the signal has no end.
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
  Edges.Start(rate_hz, options);
  ReferenceFront.Start(rate_hz, options, static_cast<size_t>(frames));
  ReferenceRings.falls_written = ReferenceRings.stretches_written = 0;
  ReferenceRings.falls_published.store(0);
  ReferenceRings.stretches_published.store(0);
  Ring.delay_ns = Edges.LatencySamples() * 1'000'000'000 / rate_hz + kArrivalMarginNs;
  CaptureClockStart(&Ring.clock, rate_hz);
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
  return std::max(ChannelsNeeded(tone), 2);
}

}  // namespace

int64_t CaptureDelayNs() { return Ring.delay_ns; }

// Now on the sample clock, in ns from sample 0: the monotonic clock through
// the capture clock's map, which follows the card's drift. Paced time kept
// to it reads every sample a delay after the card took it, whatever the
// drift, and goes on (reading no signal) when the stream stops.
int64_t CaptureTimeNs() {
  const CaptureMap map = pc::SeqLockRead(Ring.map);
  if (map.ns_per_sample <= 0) return 0;
  const double position =
      static_cast<double>(map.base_sample) + (pc::RealMonotonicNs() - map.base_real_ns) / map.ns_per_sample;
  return std::llround(position * 1e9 / Ring.rate_hz);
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
  return pc::RealMonotonicNs() - (CaptureTimeNs() - sample_clock_ns);
}

// The line source's table has no room for a context: there is one capture,
// and the input that opened it closes it.
class AudioInput;
const AudioInput* capture_owner = nullptr;

class AudioInput : public Input {
 public:
  AudioInput() : Input(&kAudioSource) {
    clock_.port_cost_ns = FilePortCostNs(Ring.rate_hz);
    clock_.lag_bound_ns = CaptureLagBoundNs();
    clock_.time_ns = CaptureTimeNs;
    capture_owner = this;
  }
  ~AudioInput() override {
    if (capture_owner != this) return;
    StopCapture();
    capture_owner = nullptr;
  }
  GateWord Quality(int64_t from_ns, int64_t to_ns) override {
    return Edges.Words() ? Timeline.Quality(from_ns, to_ns) : GateWord::None;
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
};

}  // namespace

// SDL's capture thread waits for the sound server's next block, and closing
// the device waits for that thread: a stream that stopped (a suspended
// source) would hold the close for ever. It is closed aside; after a second
// the program goes on without it.
void StopCapture() {
  if (!Device) return;
  const SDL_AudioDeviceID device = Device;
  Device = 0;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  std::thread([device, closed] {
    SDL_CloseAudioDevice(device);
    closed->store(true);
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + kCloseTimeout;
  while (!closed->load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The front end is freed only once no capture thread can feed it.
  if (closed->load()) {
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
  if (!problem.empty()) {
    *error = "the capture device " + DeviceName(name) + " " + problem;
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = kWantedRateHz;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(ChannelsToOpen(device_channels, tone));
  want.samples = kBufferSamples;
  want.callback = CaptureCallback;
  SDL_AudioSpec got{};
  Device = SDL_OpenAudioDevice(name, 1, &want, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (!Device) {
    *error = "cannot open the capture device " + DeviceName(name) + ": " + SdlError() +
             "; capture devices: " + CaptureDevices() + " (name one with --input audio:NAME); or use --input wav:FILE";
    return nullptr;
  }
  problem = ChannelProblem(got.channels, tone);
  if (!problem.empty()) {
    SDL_CloseAudioDevice(Device);
    Device = 0;
    *error = "the capture device " + DeviceName(name) + " " + problem;
    return nullptr;
  }
  ResetRing(got.freq, got.channels, got.samples, options);
  if (options.keep_samples) RecorderArm(got.freq, got.channels);
  if (!exit_hook) std::atexit(StopCapture);
  exit_hook = true;
  SDL_PauseAudioDevice(Device, 0);
  // Counting starts once samples flow, so that the first gate reads the tone.
  if (!WaitForFirstSamples()) {
    StopCapture();
    *error = "the capture device " + DeviceName(name) + " opened but sent no samples in " +
             std::to_string(kFirstSamplesTimeout.count()) +
             " s; check that the sound system is recording from it (not muted or suspended), or use --input wav:FILE";
    return nullptr;
  }
  return std::make_unique<AudioInput>();
}
