// The front end's stream: samples buffered into overlapping frames, each
// frame through the stages of front_end_stages.h in turn, and what is out
// so far.
#include "host/signal/front_end.h"

#include <algorithm>
#include <cmath>

#include "host/signal/front_end_stages.h"

using front_end::Frame;

namespace {

// The frame is the shortest power of two of at least this long: long enough
// to tell mains hum from a tone a few hertz away.
constexpr double kFrameSeconds = 0.3;
// A band signal is looked for where the partials' envelope spreads more than
// this (a share of its mean), and taken where its own spreads less, and less
// than the partials' by this factor.
constexpr double kSteadySpread = 0.1;
constexpr double kBandSpread = 0.3;
constexpr double kSpreadMargin = 0.5;

// The band the edges come from: the fundamental's, widened to hold a second
// line within 20 dB and an octave (the two tones of FSK), or narrowed round
// one line steady since the block before. It narrows only where the tone
// stays on through the block in its own band (a keyed tone's key-up or a
// drop-out longer than a dip keeps its edges where they were), and two
// lines are two steady tones rather than two taking turns where the
// stronger's envelope stays steady in the narrowed band: the other then
// costs nothing.
front_end::BandLevels ChooseBand(FrontEndState* f, front_end::Analysis* a) {
  if (a->f0_hz <= 0) return {};
  front_end::Analysis free = *a;
  free.hold_low_hz = free.hold_high_hz = 0;
  const bool widened = a->high_hz > a->low_hz;
  if (a->hold_high_hz <= 0) {
    *a = free;
    return front_end::BandPass(f, free);
  }
  front_end::Analysis one = free;
  one.low_hz = one.high_hz = a->f0_hz;
  const front_end::BandLevels own = front_end::BandPass(f, one);
  if (front_end::GoesQuiet(*f, one, own)) {
    *a = free;
    return widened ? front_end::BandPass(f, free) : own;
  }
  one.hold_low_hz = a->hold_low_hz;
  one.hold_high_hz = a->hold_high_hz;
  const front_end::BandLevels narrowed = front_end::BandPass(f, one);
  if (widened && narrowed.spread > kSteadySpread) {
    *a = free;
    return front_end::BandPass(f, free);
  }
  *a = one;
  return narrowed;
}

// The frame's spectrum and partials, read here or ahead on the spectrum
// stage's thread, then the choice of the fundamental among them.
front_end::Analysis Spectrum(FrontEndState* f, const Frame& frame) {
  if (f->ahead) {
    front_end::TakeSpectrum(f, frame);
  } else {
    FrontEndWork& w = *f->work;
    // The second half stays zero: the forward transform keeps its input.
    std::copy(frame.samples, frame.samples + frame.count, w.in);
    std::fill(w.in + frame.count, w.in + f->frame, 0.0f);
    fftwf_execute(w.forward);
    w.stream_head = frame.start < 0;
    front_end::ReadPartials(f);
  }
  return front_end::Analyse(f);
}

void ProcessFrame(FrontEndState* f, const Frame& frame, FrontEndOutput* out) {
  front_end::Analysis a = Spectrum(f, frame);
  front_end::BandLevels levels = ChooseBand(f, &a);
  // A band signal where the partials' band comes and goes (it leaves the
  // other tone of fast FSK out) or there are none, if the whole band's
  // envelope is steady; a band narrowed round one sharp line holds none.
  if (a.f0_hz <= 0 || (levels.spread > kSteadySpread && a.hold_high_hz <= 0)) {
    front_end::Analysis band = front_end::BandSignal(*f, a.noise_density);
    front_end::BandLevels whole;
    if (band.f0_hz > 0) whole = front_end::BandPass(f, band);
    if (band.f0_hz > 0 && whole.spread <= kBandSpread && (a.f0_hz <= 0 || whole.spread < kSpreadMargin * levels.spread)) {
      a = band;
      levels = whole;
    } else if (band.f0_hz > 0 && a.f0_hz > 0) {
      levels = front_end::BandPass(f, a);
    }
  }
  const int64_t begin = frame.start + f->context;
  const int64_t end = begin + f->hop;
  // A slow tone where there is none in range, or one far weaker.
  f->steady_hz = 0;
  if (front_end::SlowBlock(f, begin, end, a, out)) {
    f->tracking = false;
    f->silent_from = -1;
    return;
  }
  if (a.f0_hz <= 0) return front_end::NoToneInBlock(f, begin, end, out);
  front_end::TrackBlock(f, frame, a, &levels, out);
  // The line read, for the next block to narrow round (before the first
  // edge too, once the tone is heard).
  if ((f->tracking || !f->started) && levels.heard && !a.band_signal) f->steady_hz = a.f0_hz;
  // A block the tone was never on in is all gap: its word is the gap's.
  if (levels.heard)
    out->stretches.push_back({begin, end, front_end::BlockQuality(*f, frame, a, levels), a.f0_hz,
                              std::max(0.0, levels.tone_power - levels.band_noise_power), levels.band_noise_power});
  front_end::Transients(f, frame, a, levels, out);
  front_end::LevelSteps(*f, frame, a, levels, out);
}

void Run(FrontEndState* f, bool finishing, FrontEndOutput* out) {
  for (;;) {
    if (f->ahead) front_end::HandOverFramesIn(f);
    int64_t frame_start = f->done - f->context;
    int64_t available = f->buffer_start + static_cast<int64_t>(f->buffer.size());
    int offset = static_cast<int>(frame_start - f->buffer_start);
    int count = static_cast<int>(std::min<int64_t>(f->frame, available - frame_start));
    if (count < f->frame && !(finishing && f->done < f->fed)) break;
    // A slow tone is looked at past the block.
    if (!finishing && f->fed < f->done + f->hop + f->slow_ahead) break;
    Frame frame{frame_start, f->buffer.data() + offset, std::max(0, count)};
    ProcessFrame(f, frame, out);
    f->done += f->hop;
    f->edges_done = f->tracking ? static_cast<int64_t>(std::floor(f->last_position)) : f->done;
    // Until the first phase is placed, the edges back to the tone's start are still to come.
    if (!f->started && f->first_on >= 0) f->edges_done = static_cast<int64_t>(std::floor(f->first_on));
    if (f->held_from >= 0) f->edges_done = std::min(f->edges_done, f->held_from);
    // Keep what the next frame needs: what lies before it goes once it is
    // half the buffer, so that the samples are moved down seldom.
    int64_t keep_from = f->done - f->context;
    int drop = static_cast<int>(std::clamp<int64_t>(keep_from - f->buffer_start, 0, f->buffer.size()));
    if (2 * static_cast<size_t>(drop) < f->buffer.size()) continue;
    f->buffer.erase(f->buffer.begin(), f->buffer.begin() + drop);
    f->buffer_start += drop;
  }
}

}  // namespace

FrontEndBand BandNear(double hz, double width_hz) {
  constexpr double kLeastWidthHz = 60;
  const double half = (width_hz > 0 ? width_hz : std::max(0.1 * hz, kLeastWidthHz)) / 2;
  return FrontEndBand{std::max(0.0, hz - half), hz + half, 0, 0};
}

void FrontEndStart(FrontEnd* front_end, double rate_hz, double min_amplitude, const FrontEndBand& band,
                   double slow_ahead_s, bool spectrum_ahead) {
  FrontEndStop(front_end);
  FrontEndState* f = front_end->state = new FrontEndState;
  f->rate_hz = rate_hz;
  f->slow_ahead = static_cast<int64_t>(slow_ahead_s * rate_hz);
  f->min_amplitude = min_amplitude;
  f->band = band;
  f->frame = 2048;
  while (f->frame < kFrameSeconds * rate_hz) f->frame *= 2;
  f->hop = f->frame / 2;
  f->context = (f->frame - f->hop) / 2;
  FrontEndWork* w = f->work = new FrontEndWork;
  w->size = 2 * f->frame;
  w->in = fftwf_alloc_real(w->size);
  std::fill(w->in, w->in + w->size, 0.0f);
  w->spectrum = fftwf_alloc_complex(w->size / 2 + 1);
  w->forward = fftwf_plan_dft_r2c_1d(w->size, w->in, w->spectrum, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
  w->base_in = fftwf_alloc_complex(w->size);
  w->base_out = fftwf_alloc_complex(w->size);
  w->base_phase = fftwf_alloc_complex(w->size);
  for (int bits = 4; (1 << bits) <= w->size && bits < FrontEndWork::kSizes; ++bits)
    w->inverse[bits] = fftwf_plan_dft_1d(1 << bits, w->base_in, w->base_out, FFTW_BACKWARD, FFTW_ESTIMATE);
  w->power.resize(w->size / 2 + 1);
  f->buffer.assign(f->context, 0.0f);  // silence before the first sample
  f->buffer_start = -f->context;
  if (spectrum_ahead) front_end::StartSpectrumAhead(f);
}

void FrontEndStop(FrontEnd* front_end) {
  FrontEndState* f = front_end->state;
  if (!f) return;
  front_end::StopSpectrumAhead(f);
  FrontEndWork* w = f->work;
  fftwf_destroy_plan(w->forward);
  for (auto plan : w->inverse)
    if (plan) fftwf_destroy_plan(plan);
  fftwf_free(w->in);
  fftwf_free(w->spectrum);
  fftwf_free(w->base_in);
  fftwf_free(w->base_out);
  fftwf_free(w->base_phase);
  delete w;
  delete f;
  front_end->state = nullptr;
}

void FrontEndFeed(FrontEnd* front_end, const float* samples, size_t count, FrontEndOutput* out) {
  FrontEndState* f = front_end->state;
  f->buffer.insert(f->buffer.end(), samples, samples + count);
  f->fed += static_cast<int64_t>(count);
  front_end::SlowFeed(f, samples, count);
  Run(f, false, out);
}

void FrontEndFinish(FrontEnd* front_end, FrontEndOutput* out) {
  FrontEndState* f = front_end->state;
  Run(f, true, out);
  if (f->held_from >= 0) out->stretches.push_back({f->held_from, f->held_to, SignalQuality::NoSignal, 0});
  f->held_from = -1;
  f->edges_done = f->done;
  // The edges after the last sample belong to the silence that follows.
  while (!out->edges.empty() && out->edges.back().position >= static_cast<double>(f->fed)) out->edges.pop_back();
}

// A front end not started has put nothing out and looks nowhere ahead.
int64_t FrontEndDone(const FrontEnd& front_end) { return front_end.state ? front_end.state->edges_done : 0; }

int64_t FrontEndLookAhead(const FrontEnd& front_end) {
  const FrontEndState* f = front_end.state;
  return f ? f->hop + f->context + f->slow_ahead : 0;
}
