#include "host/inputs/recorder.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "host/inputs/sound_file.h"
#include "host/readings/messages.h"

namespace {

constexpr int kRingSeconds = 10;
constexpr auto kWritePeriod = std::chrono::milliseconds(50);
// A WAV file's sizes are 32-bit: it stops short of 4 GiB.
constexpr int64_t kWavMostDataBytes = (int64_t{1} << 32) - (int64_t{1} << 20);

// One producer (the capture thread), one consumer (the writer). Frame f of
// the capture lives in slot f % capacity; the tap writes only slots the
// writer is done with, the writer reads only frames the tap has published.
struct SampleRing {
  std::vector<float> samples;
  int64_t capacity = 0;                  // frames
  int channels = 1;
  int rate_hz = 0;
  std::atomic<bool> armed{false};
  std::atomic<int64_t> published{0};     // frames before this one are in the ring
  std::atomic<int64_t> taken{0};         // the writer is done with frames before this one
  std::atomic<int64_t> first_lost{INT64_MAX};
};
SampleRing Ring;

struct Recording {
  SoundFile out;
  bool wav = true;
  int64_t data_bytes = 0;
  std::thread writer;
  std::atomic<bool> stop{false};
  std::atomic<bool> place{false};        // asked to go under its own name: the writer does it
  std::atomic<bool> failed{false};
  std::string failure;                   // the writer's, read after it has ended
};
Recording Rec;

bool EndsWith(const std::string& path, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return path.size() > n && strcasecmp(path.c_str() + path.size() - n, suffix) == 0;
}

// The writer's first failure, said at once; nothing more is written.
void Fail(const std::string& why) {
  if (Rec.failed.exchange(true)) return;
  Rec.failure = why;
  Say("zentrolo: cannot write the recording %s: %s; the run ends (what was recorded so far stays)\n",
      Rec.out.target().c_str(), why.c_str());
}

bool WriteFrames(const float* samples, int64_t frames) {
  const int64_t bytes = frames * Ring.channels * static_cast<int64_t>(sizeof(float));
  if (Rec.wav && Rec.data_bytes + bytes > kWavMostDataBytes) {
    Fail("a WAV file holds 4 GB; record into a .flac file for a run this long");
    return false;
  }
  if (!Rec.out.Write(samples, frames)) {
    Fail(Rec.out.failure());
    return false;
  }
  Rec.data_bytes += bytes;
  return true;
}

// Everything published since the last time.
void Drain() {
  if (Rec.failed.load()) return;
  const int64_t published = Ring.published.load(std::memory_order_acquire);
  int64_t next = Ring.taken.load(std::memory_order_relaxed);
  if (Ring.first_lost.load(std::memory_order_relaxed) < published) {
    Fail("the disk did not keep up with the sound card, and samples were lost");
    return;
  }
  while (next < published) {
    const int64_t slot = next % Ring.capacity;
    const int64_t frames = std::min(published - next, Ring.capacity - slot);
    if (!WriteFrames(&Ring.samples[static_cast<size_t>(slot * Ring.channels)], frames)) return;
    next += frames;
  }
  Ring.taken.store(next, std::memory_order_release);
}

// The file is the writer's alone while it runs; the counter's thread only
// asks, and never waits for a disk. After a failed write too: what was
// recorded stays, under its name.
void PlaceIfAsked() {
  if (Rec.place.exchange(false) && !Rec.out.PutInPlace()) Fail(Rec.out.failure());
}

void WriterLoop() {
  while (!Rec.stop.load()) {
    PlaceIfAsked();
    Drain();
    std::this_thread::sleep_for(kWritePeriod);
  }
}

void StopWriter() {
  if (!Rec.writer.joinable()) return;
  Rec.stop.store(true);
  Rec.writer.join();
}

}  // namespace

bool RecordingFormatOf(const std::string& path) { return EndsWith(path, ".wav") || EndsWith(path, ".flac"); }

namespace {
constexpr const char* kStartNote = "zentrolo: machine time 0 at frame %lld";
}

std::string RecordingStartNote(int64_t frame) {
  char note[64];
  std::snprintf(note, sizeof note, kStartNote, static_cast<long long>(frame));
  return note;
}

bool RecordingStartFrame(const char* note, int64_t* frame) {
  if (!note) return false;
  long long value = 0;
  int used = -1;
  const std::string pattern = std::string(kStartNote) + "%n";
  if (std::sscanf(note, pattern.c_str(), &value, &used) != 1 || used < 0 || note[used] != '\0') return false;
  *frame = value;
  return true;
}

void RecorderArm(int rate_hz, int channels) {
  Ring.armed.store(false);
  Ring.rate_hz = rate_hz;
  Ring.channels = channels;
  Ring.capacity = int64_t{kRingSeconds} * rate_hz;
  Ring.samples.assign(static_cast<size_t>(Ring.capacity * channels), 0.0f);
  Ring.published.store(0);
  Ring.taken.store(0);
  Ring.first_lost.store(INT64_MAX);
  Ring.armed.store(true, std::memory_order_release);
}

void RecorderTap(const float* samples, int frames, int64_t first_frame) {
  if (!Ring.armed.load(std::memory_order_acquire) || frames <= 0) return;
  const int64_t end = first_frame + frames;
  if (end - Ring.taken.load(std::memory_order_acquire) > Ring.capacity ||
      first_frame != Ring.published.load(std::memory_order_relaxed)) {
    int64_t lost = Ring.first_lost.load(std::memory_order_relaxed);
    while (first_frame < lost && !Ring.first_lost.compare_exchange_weak(lost, first_frame)) {
    }
    return;
  }
  for (int64_t f = first_frame; f < end;) {
    const int64_t slot = f % Ring.capacity;
    const int64_t n = std::min(end - f, Ring.capacity - slot);
    std::memcpy(&Ring.samples[static_cast<size_t>(slot * Ring.channels)], samples + (f - first_frame) * Ring.channels,
                static_cast<size_t>(n * Ring.channels) * sizeof(float));
    f += n;
  }
  Ring.published.store(end, std::memory_order_release);
}

bool RecordingStart(const std::string& path, int64_t from_frame, std::string* error) {
  RecordingDrop();
  if (!Ring.armed.load()) {
    *error = "cannot write the recording " + path + ": only the sound card's capture is recorded";
    return false;
  }
  Rec.wav = EndsWith(path, ".wav");
  const SoundFileFormat format{.rate_hz = Ring.rate_hz, .channels = Ring.channels, .flac = !Rec.wav,
                               .comment = RecordingStartNote(from_frame), .software = "Zentrolo " ZENTROLO_VERSION};
  std::string why;
  if (!Rec.out.Open(path, format, &why)) {
    *error = "cannot write the recording " + path + ": " + why;
    return false;
  }
  Rec.writer = std::thread(WriterLoop);
  return true;
}

void RecordingPutInPlace() { Rec.place.store(true); }

bool RecordingFailed() { return Rec.failed.load(); }

bool RecordingFinish() {
  if (!Rec.out.open()) return true;
  StopWriter();
  PlaceIfAsked();
  Drain();
  Ring.armed.store(false);
  if (!Rec.out.Close() && !Rec.failed.load()) Fail(Rec.out.failure());
  const bool whole = !Rec.failed.load();
  RecordingDrop();
  return whole;
}

void RecordingDrop() {
  StopWriter();
  Rec.out.Drop();
  Rec.stop.store(false);
  Rec.place.store(false);
  Rec.failed.store(false);
  Rec.failure.clear();
  Rec.data_bytes = 0;
}
