#include "host/audio_source.h"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "host/comparator.h"
#include "host/real_sources.h"
#include "pc/clock.h"

namespace {

constexpr int kWantedRateHz = 48000;
constexpr uint16_t kBufferSamples = 512;
// About five seconds at 48 kHz: far more than the delay and any pause
// between two status reads.
constexpr uint64_t kRingSamples = uint64_t{1} << 18;
// Callbacks come late by varying amounts: the time of sample 0 is a running
// mean over some sixty callbacks, which also follows the sound card's drift
// against the monotonic clock.
constexpr double kAnchorWeight = 1.0 / 64;

// One producer (SDL's capture thread), one consumer (the counter's thread).
struct CaptureRing {
  std::atomic<uint32_t> toggles[kRingSamples];
  std::atomic<uint64_t> written{0};
  std::atomic<int64_t> sample0_real_ns{0};
  double anchor_ns = 0;
  bool anchored = false;
  int rate_hz = kWantedRateHz;
  ComparatorState comparator;
  uint32_t toggle_count = 0;
};
CaptureRing Ring;
SDL_AudioDeviceID Device = 0;
bool exit_hook = false;

void Anchor(uint64_t written) {
  double sample0 = pc::RealMonotonicNs() - written * 1e9 / Ring.rate_hz;
  if (!Ring.anchored) Ring.anchor_ns = sample0;
  Ring.anchored = true;
  Ring.anchor_ns += kAnchorWeight * (sample0 - Ring.anchor_ns);
  Ring.sample0_real_ns.store(std::llround(Ring.anchor_ns), std::memory_order_relaxed);
}

void CaptureCallback(void*, Uint8* stream, int bytes) {
  const float* samples = reinterpret_cast<const float*>(stream);
  const int count = bytes / static_cast<int>(sizeof(float));
  uint64_t n = Ring.written.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i, ++n) {
    double fraction = 0;
    if (ComparatorFeed(&Ring.comparator, samples[i], &fraction)) ++Ring.toggle_count;
    Ring.toggles[n % kRingSamples].store(Ring.toggle_count, std::memory_order_relaxed);
  }
  Anchor(n);
  Ring.written.store(n, std::memory_order_release);
}

// The sample of machine time t: under the real clock through the capture
// clock's anchor, under the virtual clock counted from capture start.
int64_t SampleAt(int64_t t_ns) {
  double ns = t_ns - kCaptureDelayNs;
  if (!pc::Clock.virtual_time)
    ns += pc::Clock.real_start_ns - Ring.sample0_real_ns.load(std::memory_order_relaxed);
  return static_cast<int64_t>(std::floor(ns * Ring.rate_hz * 1e-9));
}

// Toggles up to sample k; before capture DSR is off, and a sample not yet
// captured (or about to be overwritten) is taken as the nearest one kept.
uint32_t TogglesAt(int64_t k) {
  uint64_t written = Ring.written.load(std::memory_order_acquire);
  if (k < 0 || written == 0) return 0;
  uint64_t sample = static_cast<uint64_t>(k);
  if (sample >= written) sample = written - 1;
  const uint64_t kept = kRingSamples / 2;
  if (written > kept && sample < written - kept) sample = written - kept;
  return Ring.toggles[sample % kRingSamples].load(std::memory_order_relaxed);
}

uint8_t AudioLines(int64_t t_ns) { return (TogglesAt(SampleAt(t_ns)) & 1) ? pc::kMsrDsr : 0; }

uint8_t AudioChanges(int64_t from_ns, int64_t to_ns) {
  return TogglesAt(SampleAt(to_ns)) != TogglesAt(SampleAt(from_ns)) ? pc::kMsrDsr : 0;
}

const pc::LineSource kAudioSource{AudioLines, AudioChanges, nullptr, nullptr, nullptr};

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

void ResetRing() {
  Ring.written.store(0);
  Ring.sample0_real_ns.store(0);
  Ring.anchored = false;
  Ring.toggle_count = 0;
}

}  // namespace

uint64_t CapturedSamples() { return Ring.written.load(std::memory_order_acquire); }
int CaptureRateHz() { return Ring.rate_hz; }

void StopCapture() {
  if (Device) SDL_CloseAudioDevice(Device);
  Device = 0;
}

const pc::LineSource* MakeAudioSource(const std::string& device, std::string* error) {
  StopCapture();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = "cannot start sound capture: " + SdlError() +
             "; check the sound system (SDL_AUDIODRIVER), or use --input wav:FILE";
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = kWantedRateHz;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kBufferSamples;
  want.callback = CaptureCallback;
  SDL_AudioSpec got{};
  ResetRing();
  const char* name = device.empty() ? nullptr : device.c_str();
  Device = SDL_OpenAudioDevice(name, 1, &want, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (!Device) {
    *error = "cannot open the capture device " + (name ? "'" + device + "'" : std::string("(the default)")) +
             ": " + SdlError() + "; capture devices: " + CaptureDevices() +
             " (name one with --input audio:NAME); or use --input wav:FILE";
    return nullptr;
  }
  Ring.rate_hz = got.freq;
  ComparatorStart(&Ring.comparator, got.freq);
  if (!exit_hook) std::atexit(StopCapture);
  exit_hook = true;
  SDL_PauseAudioDevice(Device, 0);
  return &kAudioSource;
}
