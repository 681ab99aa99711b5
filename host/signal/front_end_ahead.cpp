// The spectrum stage ahead of the others: a thread of the front end's own
// transforms each frame whose samples are in and reads its partials (which
// depend on the frame alone), a few frames before the stages after it need
// them. Each frame goes through a slot of its own: its samples, spectrum,
// power and partials; the stages then take them as their own, as if the
// frame had been transformed in their place.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/signal/front_end_stages.h"

namespace {

constexpr size_t kSlots = 4;
// The thread is woken for two frames at a time, or for the one the stages
// wait for.
constexpr uint64_t kWakeFor = 2;

}  // namespace

struct SpectrumAhead {
  struct Slot {
    FrontEndWork work;   // in, spectrum, power, partials and scratch only
    FrontEndState view;  // the front end's rate, frame and band, and this work
  };
  Slot slots[kSlots];
  fftwf_plan forward = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  // Frames counted from the stream's first: handed over, transformed, taken.
  uint64_t handed = 0, done = 0, taken = 0;
  bool stopping = false;
  std::thread thread;
};

namespace front_end {

namespace {

void Transform(SpectrumAhead* s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    s->changed.wait(lock, [s] { return s->stopping || s->handed > s->done; });
    if (s->stopping) return;
    SpectrumAhead::Slot& slot = s->slots[s->done % kSlots];
    lock.unlock();
    fftwf_execute_dft_r2c(s->forward, slot.work.in, slot.work.spectrum);
    ReadPartials(&slot.view);
    lock.lock();
    ++s->done;
    s->changed.notify_one();
  }
}

// The frame's samples into the next slot, the rest of its first half
// silence (its second half stays silent: the transform keeps its input).
void HandOver(FrontEndState* f, int64_t start, const float* samples, int count) {
  SpectrumAhead* s = f->ahead;
  SpectrumAhead::Slot& slot = s->slots[s->handed % kSlots];
  slot.work.stream_head = start < 0;
  std::copy(samples, samples + count, slot.work.in);
  std::fill(slot.work.in + count, slot.work.in + f->frame, 0.0f);
  std::lock_guard<std::mutex> lock(s->mutex);
  ++s->handed;
  if (s->handed - s->done >= kWakeFor) s->changed.notify_one();
}

// The samples of frame n are in the buffer, and the frame may be handed over.
bool FrameIn(const FrontEndState& f, uint64_t n) {
  const int64_t start = static_cast<int64_t>(n) * f.hop - f.context;
  return start + f.frame <= f.buffer_start + static_cast<int64_t>(f.buffer.size());
}

}  // namespace

void StartSpectrumAhead(FrontEndState* f) {
  SpectrumAhead* s = f->ahead = new SpectrumAhead;
  s->forward = f->work->forward;
  const int size = f->work->size;
  for (SpectrumAhead::Slot& slot : s->slots) {
    slot.work.size = size;
    slot.work.in = fftwf_alloc_real(size);
    std::fill(slot.work.in, slot.work.in + size, 0.0f);
    slot.work.spectrum = fftwf_alloc_complex(size / 2 + 1);
    slot.work.power.resize(size / 2 + 1);
    slot.view.rate_hz = f->rate_hz;
    slot.view.frame = f->frame;
    slot.view.band = f->band;
    slot.view.work = &slot.work;
  }
  s->thread = std::thread(Transform, s);
}

void StopSpectrumAhead(FrontEndState* f) {
  SpectrumAhead* s = f->ahead;
  if (!s) return;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->stopping = true;
  }
  s->changed.notify_all();
  s->thread.join();
  for (SpectrumAhead::Slot& slot : s->slots) {
    fftwf_free(slot.work.in);
    fftwf_free(slot.work.spectrum);
  }
  delete s;
  f->ahead = nullptr;
}

void HandOverFramesIn(FrontEndState* f) {
  SpectrumAhead* s = f->ahead;
  while (s->handed - s->taken < kSlots && FrameIn(*f, s->handed)) {
    const int64_t start = static_cast<int64_t>(s->handed) * f->hop - f->context;
    HandOver(f, start, f->buffer.data() + (start - f->buffer_start), f->frame);
  }
}

void TakeSpectrum(FrontEndState* f, const Frame& frame) {
  SpectrumAhead* s = f->ahead;
  // A frame that runs past the stream's last sample is handed over as it
  // is taken.
  if (s->handed == s->taken) HandOver(f, frame.start, frame.samples, frame.count);
  SpectrumAhead::Slot& slot = s->slots[s->taken % kSlots];
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->done <= s->taken) s->changed.notify_one();
    s->changed.wait(lock, [s] { return s->done > s->taken; });
  }
  FrontEndWork& w = *f->work;
  std::swap(w.spectrum, slot.work.spectrum);
  std::swap(w.power, slot.work.power);
  std::swap(w.partials, slot.work.partials);
  w.floor_power = slot.work.floor_power;
  ++s->taken;
}

}  // namespace front_end
