// The front end's stages as they hand over to each other, for the stages
// themselves and their tests; callers use front_end.h. Each frame goes
// through the spectrum (which finds the fundamental), the band-pass and the
// phase tracker (which make the edges), and the quality words.
#pragma once
#include <fftw3.h>

#include <complex>
#include <vector>

#include "host/signal/front_end.h"

// FFT plans and buffers, made once per front end.
struct FrontEndWork {
  int size = 0;  // the zero-padded frame, twice the frame
  float* in = nullptr;
  fftwf_complex* spectrum = nullptr;
  fftwf_plan forward = nullptr;
  // Inverse transforms of the band moved down to 0 Hz, one per power of two.
  static constexpr int kSizes = 24;
  fftwf_complex* base_in = nullptr;
  fftwf_complex* base_out = nullptr;
  fftwf_plan inverse[kSizes] = {};
  std::vector<float> power;
  std::vector<float> scratch;
  std::vector<double> window_energy;
};

namespace front_end {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;
// Below this amplitude (full scale) nothing is a tone.
constexpr double kSilentBelow = 1e-7;

using Complex = std::complex<float>;

// One frame: samples [start, start + frame) of the stream, the block
// [start + context, start + context + hop) the one it answers for.
struct Frame {
  int64_t start;
  const float* samples;
  int count;  // the real samples in it; the rest is the silence after the end
};

// What the spectrum found in a frame.
struct Analysis {
  double f0_hz = 0;
  double amplitude = 0;      // of the fundamental's partial, full scale
  double noise_density = 0;  // per-sample variance of white noise at the floor
  bool two_tones = false;
  // The band held: the fundamental's, widened to take in a second tone
  // within 20 dB and an octave of it (the two tones of FSK).
  double low_hz = 0;
  double high_hz = 0;
};

// What the band-pass measured over the block.
struct BandLevels {
  double tone_power = 0;   // mean power of the band-passed tone
  double noise_power = 0;  // that of the noise in the band
};

// Bin k of the zero-padded frame's spectrum, for any k (conjugate mirror).
Complex Bin(const FrontEndWork& w, int k);
// The middle value; reorders *values.
double Median(std::vector<float>* values);

// spectrum: the fundamental of the dominant periodic signal in the frame
// whose transform is in f->work.
Analysis Analyse(FrontEnd* f);

// edges: the block band-passed around the fundamental, its phase tracked,
// one edge per cycle into *out (and no-signal stretches where the tone is
// under the gate).
BandLevels Edges(FrontEnd* f, const Frame& frame, const Analysis& a, FrontEndOutput* out);

// quality: the word of the block, and transient stretches around clicks
// and steps into *out.
SignalQuality BlockQuality(const FrontEnd& f, const Frame& frame, const Analysis& a, const BandLevels& levels);
void Transients(FrontEnd* f, const Frame& frame, double period, FrontEndOutput* out);

}  // namespace front_end
