#include "host/presenters/beep.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "pc/speaker.h"

namespace {

constexpr int kSampleRateHz = 48000;
constexpr double kToneHz = 800;
constexpr double kToneSeconds = 0.2;
constexpr int kToneSamples = static_cast<int>(kSampleRateHz * kToneSeconds);
// A few milliseconds of fade at each end keep the tone free of clicks.
constexpr int kFadeSamples = kSampleRateHz / 200;
constexpr int16_t kToneAmplitude = 6000;

SDL_AudioDeviceID audio_device = 0;
// Samples of tone still to play. The counter's thread only adds to it, the
// audio thread only takes from it: a beep never waits on the sound card.
std::atomic<int> tone_samples_left{0};
int tone_position = 0;

std::atomic<int> bel_fd{STDOUT_FILENO};

void WriteBel() {
  const char bel = '\a';
  ssize_t written = write(bel_fd.load(std::memory_order_relaxed), &bel, 1);
  (void)written;
}

void QueueTone() { tone_samples_left.fetch_add(kToneSamples, std::memory_order_relaxed); }

// Queued beeps play one after the other, each faded in and out on its own.
double FadeAt(int position) {
  int edge = std::min(position, kToneSamples - 1 - position);
  return edge >= kFadeSamples ? 1.0 : static_cast<double>(edge) / kFadeSamples;
}

void FillAudio(void*, Uint8* stream, int length_bytes) {
  auto* out = reinterpret_cast<int16_t*>(stream);
  int samples = length_bytes / static_cast<int>(sizeof(int16_t));
  for (int i = 0; i < samples; ++i) {
    if (tone_samples_left.load(std::memory_order_relaxed) <= 0) {
      out[i] = 0;
      continue;
    }
    double wave = std::sin(2 * M_PI * kToneHz * tone_position / kSampleRateHz);
    out[i] = static_cast<int16_t>(kToneAmplitude * wave * FadeAt(tone_position));
    if (++tone_position == kToneSamples) tone_position = 0;
    tone_samples_left.fetch_sub(1, std::memory_order_relaxed);
  }
}

bool OpenDevice() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = kSampleRateHz;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = FillAudio;
  SDL_AudioSpec have{};
  audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (audio_device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(audio_device, 0);
  return true;
}

// Sound back ends report a missing sound card on stderr at length; all that
// matters here is whether a device opened, so their chatter is silenced.
bool OpenAudio() {
  std::fflush(stderr);
  int saved_stderr = dup(STDERR_FILENO);
  int null_fd = open("/dev/null", O_WRONLY);
  if (saved_stderr >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
  bool opened = OpenDevice();
  if (saved_stderr >= 0) {
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
  }
  if (null_fd >= 0) close(null_fd);
  return opened;
}

}  // namespace

void UseAudioBeep() {
  if (audio_device != 0 || OpenAudio())
    pc::SpeakerOnBeep(QueueTone);
  else
    UseBelBeep();
}

void UseBelBeep() { pc::SpeakerOnBeep(WriteBel); }

void PutBelOn(int fd) { bel_fd.store(fd); }

void StopAudioBeep() {
  if (audio_device == 0) return;
  if (pc::Speaker.on_beep == QueueTone) UseBelBeep();
  SDL_CloseAudioDevice(audio_device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio_device = 0;
}
