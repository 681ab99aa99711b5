// What makes DSR edges from a sampled input's samples, chosen once from the
// input's options: the sample front end (host/signal/front_end.h), which
// also says a word for each stretch and marks a keyed tone's gaps, or the
// plain comparator the interface has (host/signal/comparator.h). The file
// and the capture feed it alike; a reference tone has a front end of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/inputs/sources.h"
#include "host/signal/comparator.h"
#include "host/signal/front_end.h"

class EdgeMaker {
 public:
  EdgeMaker() = default;
  ~EdgeMaker() { Stop(); }
  EdgeMaker(const EdgeMaker&) = delete;
  EdgeMaker& operator=(const EdgeMaker&) = delete;

  // The front end reads the measured tone's band with --hysteresis as the
  // least amplitude it counts, looking slow_ahead_s past each block for a
  // slow tone (a file's kFileSlowAhead, none live); the comparator takes
  // --hysteresis as its threshold. Make and stop on one thread (the FFT
  // planner is not thread-safe); feed on any one. spectrum_ahead: the front
  // end reads its spectra on a thread of its own (a file's).
  void Start(double rate_hz, const InputOptions& options, double slow_ahead_s = 0, bool spectrum_ahead = false);
  void Stop();
  // The measured channel's samples: each edge at its sample position from
  // the start of the stream, and the front end's stretches and gaps,
  // appended to *out.
  void Feed(const float* samples, size_t count, FrontEndOutput* out);
  // The end of the stream: everything up to the last sample fed comes out.
  void Finish(FrontEndOutput* out);
  // Every edge, and the word of every sample, before this sample is out.
  int64_t Done() const;
  // How many samples behind the newest one an edge may still come out.
  int64_t LatencySamples() const;
  // The front end: stretches with words and the tone's power, key-up gaps.
  bool Words() const { return !comparator_; }

 private:
  bool comparator_ = false;
  bool started_ = false;
  FrontEnd front_end_;
  ComparatorState comparator_state_;
  int64_t fed_ = 0;
};

// --reference: a front end of its own on the reference's channel, beside
// the measured tone's, with the pitch front end only.
class ReferenceTrack {
 public:
  ReferenceTrack() = default;
  ~ReferenceTrack() { Stop(); }
  ReferenceTrack(const ReferenceTrack&) = delete;
  ReferenceTrack& operator=(const ReferenceTrack&) = delete;

  // Room for `frames` samples a block is made here, so that feeding blocks
  // of that size allocates nothing.
  void Start(double rate_hz, const InputOptions& options, size_t frames = 0, bool spectrum_ahead = false);
  void Stop();
  bool On() const { return on_; }
  // A block of `frames` interleaved frames of `channels`; its falls and
  // stretches are appended to *out.
  void Feed(const float* interleaved, size_t frames, int channels, FrontEndOutput* out);
  void Finish(FrontEndOutput* out);
  int64_t Done() const { return FrontEndDone(front_end_); }

 private:
  bool on_ = false;
  bool started_ = false;
  int channel_ = 0;
  FrontEnd front_end_;
  std::vector<float> mono_;
};

// An edge that finds DSR already where it leads is preceded by the other one
// at the same place, so that toggles alternate: DSR is off before the
// first and on after an odd number. How many toggles the edge makes.
inline int TogglesOfEdge(uint64_t toggles_before, bool falling) {
  const bool dsr_on = toggles_before % 2 == 1;
  return dsr_on != falling ? 2 : 1;
}
