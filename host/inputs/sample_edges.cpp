#include "host/inputs/sample_edges.h"

#include "host/inputs/real_sources.h"

void EdgeMaker::Start(double rate_hz, const InputOptions& options, double slow_ahead_s, bool spectrum_ahead) {
  Stop();
  comparator_ = options.front_end == SampleFrontEnd::Comparator;
  fed_ = 0;
  if (comparator_) {
    ComparatorStart(&comparator_state_, rate_hz, options.hysteresis);
  } else {
    FrontEndStart(&front_end_, rate_hz, options.hysteresis, MeasuredBand(options.tone), slow_ahead_s, spectrum_ahead);
    started_ = true;
  }
}

void EdgeMaker::Stop() {
  if (started_) FrontEndStop(&front_end_);
  started_ = false;
}

// A comparator's toggle lies where the signal crossed its threshold,
// interpolated between the sample before (0) and this one (1).
void EdgeMaker::Feed(const float* samples, size_t count, FrontEndOutput* out) {
  if (!comparator_) {
    fed_ += static_cast<int64_t>(count);
    FrontEndFeed(&front_end_, samples, count, out);
    return;
  }
  for (size_t i = 0; i < count; ++i, ++fed_) {
    double fraction = 0;
    if (ComparatorFeed(&comparator_state_, samples[i], &fraction))
      out->edges.push_back({static_cast<double>(fed_ - 1) + fraction, !comparator_state_.high});
  }
}

void EdgeMaker::Finish(FrontEndOutput* out) {
  if (!comparator_) FrontEndFinish(&front_end_, out);
}

// The comparator's next toggle may still fall before the last sample fed.
int64_t EdgeMaker::Done() const { return comparator_ ? fed_ - 1 : FrontEndDone(front_end_); }

int64_t EdgeMaker::LatencySamples() const { return comparator_ ? 0 : FrontEndLookAhead(front_end_); }

void ReferenceTrack::Start(double rate_hz, const InputOptions& options, size_t frames, bool spectrum_ahead) {
  Stop();
  const ToneChoice& tone = options.tone;
  on_ = tone.reference_hz > 0 && options.front_end == SampleFrontEnd::Pitch;
  channel_ = tone.reference_channel > 0 ? tone.reference_channel : tone.channel;
  mono_.assign(on_ ? frames : 0, 0.0f);
  if (!on_) return;
  FrontEndStart(&front_end_, rate_hz, -1, ReferenceBand(tone), 0, spectrum_ahead);
  started_ = true;
}

void ReferenceTrack::Stop() {
  if (started_) FrontEndStop(&front_end_);
  started_ = false;
  on_ = false;
}

void ReferenceTrack::Feed(const float* interleaved, size_t frames, int channels, FrontEndOutput* out) {
  if (!on_) return;
  if (mono_.size() < frames) mono_.resize(frames);
  TakeChannel(interleaved, frames, channels, channel_, mono_.data());
  FrontEndFeed(&front_end_, mono_.data(), frames, out);
}

void ReferenceTrack::Finish(FrontEndOutput* out) {
  if (on_) FrontEndFinish(&front_end_, out);
}
