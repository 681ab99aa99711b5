// The signal front end for sampled inputs: what stands in for the HamComm's
// analogue comparator when the tone arrives as samples. It finds the
// fundamental of the dominant periodic signal in each stretch of samples,
// band-passes around it without phase shift, and makes one falling DSR edge
// per cycle from the phase of the band-passed (analytic) signal, placed
// between samples. Harmonics, hum, amplitude modulation and noise then
// neither multiply nor drop cycles; what it cannot read cleanly it says in
// a quality word per stretch.
//
// A streaming object: blocks of samples of any size go in, edges and quality
// stretches come out in order, a fixed look-ahead behind the input. It knows
// nothing of files or machine time. Make and free front ends from one thread
// (the FFT planner is not thread-safe); feeding runs on any one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/readings/gate_word.h"

// A stretch's word is one of a gate's words, the front end's own: Ok to
// Transient, or NoSignal (host/readings/gate_word.h). Keyed: the tone comes
// and goes (Morse), its gaps are key-up stretches.
using SignalQuality = GateWord;

// A DSR edge at a fractional sample index from the start of the stream.
// Edges alternate, a rising one first (DSR starts off), then a falling one.
struct FrontEndEdge {
  double position;
  bool falling;
};

// Samples [begin, end) of the stream, with the fundamental read there (0 Hz
// when none), the power of the band-passed tone (its peak amplitude
// squared, full scale) and that of the noise in its band.
struct FrontEndStretch {
  int64_t begin;
  int64_t end;
  SignalQuality quality;
  double hz;
  double tone_power = 0;
  double noise_power = 0;
};

// Where the fundamental is looked for: inside [low_hz, high_hz] (0 for no
// limit) and outside [exclude_low_hz, exclude_high_hz] (the band of another
// tone read beside it); the band-pass stays there too. A stronger tone
// outside then neither moves the edges nor is a second tone.
struct FrontEndBand {
  double low_hz = 0, high_hz = 0;
  double exclude_low_hz = 0, exclude_high_hz = 0;
};
// The band of --near HZ:WIDTH (width 0: a tenth of HZ, at least 60 Hz, so
// that the band-pass keeps skirts of some 15 Hz).
FrontEndBand BandNear(double hz, double width_hz = 0);
// Inline: the spectrum stage asks it of every bin.
inline bool InBand(const FrontEndBand& band, double hz) {
  if (hz < band.low_hz || (band.high_hz > 0 && hz > band.high_hz)) return false;
  return !(band.exclude_high_hz > 0 && hz >= band.exclude_low_hz && hz <= band.exclude_high_hz);
}

// A gap in the edges where the tone was away (a key-up stretch of Morse):
// from the last falling edge before it to the first after it, and, wider,
// with the first and last few periods of the elements either side, whose
// phase the keying bends, from an earlier fall to a later one and the
// periods between. A reciprocal reading over the key-down stretches only
// leaves these out: the wide one where it lies in the span read.
struct FrontEndGap {
  double last_fall;
  double next_fall;
  double from_fall;
  double to_fall;
  int periods;
};

struct FrontEndOutput {
  std::vector<FrontEndEdge> edges;
  std::vector<FrontEndStretch> stretches;
  std::vector<FrontEndGap> gaps;
};

// A front end, held by value: its state is the stages' own
// (front_end_stages.h), made by FrontEndStart and freed by FrontEndStop.
// It moves, and is never copied.
struct FrontEndState;
struct FrontEnd {
  FrontEndState* state = nullptr;
  FrontEnd() = default;
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  FrontEnd(FrontEnd&& other) noexcept : state(other.state) { other.state = nullptr; }
  FrontEnd& operator=(FrontEnd&& other) noexcept {
    if (this != &other) {
      state = other.state;
      other.state = nullptr;
    }
    return *this;
  }
};

// min_amplitude: edges need this amplitude (full scale) of the band-passed
// tone; -1 for the automatic gate, which follows the noise floor.
// slow_ahead_s: how far past a block a slow tone (under 25 Hz) is looked at
// before the block's edges come out: a file's seconds (kFileSlowAhead),
// none live. spectrum_ahead: the spectrum of each frame is read on a
// thread of the front end's own, a few frames ahead (a file's), with the
// same edges and stretches.
void FrontEndStart(FrontEnd* f, double rate_hz, double min_amplitude = -1, const FrontEndBand& band = {},
                   double slow_ahead_s = 0, bool spectrum_ahead = false);
constexpr double kFileSlowAhead = 3.2;
void FrontEndStop(FrontEnd* f);
// Samples in full scale (+-1). Edges and stretches up to FrontEndDone() are
// appended to *out.
void FrontEndFeed(FrontEnd* f, const float* samples, size_t count, FrontEndOutput* out);
// The end of the stream: everything up to the last sample fed comes out.
void FrontEndFinish(FrontEnd* f, FrontEndOutput* out);
// Every edge before this sample and the quality of every sample before it
// are out.
int64_t FrontEndDone(const FrontEnd& f);
// The look-ahead: every edge before sample n is out once n + this many
// samples have been fed.
int64_t FrontEndLookAhead(const FrontEnd& f);
