// The front end's stages as they hand over to each other, for the stages
// themselves and their tests; callers use front_end.h. Each frame goes
// through the spectrum (which finds the fundamental), the band-pass and the
// phase tracker (which make the edges), and the quality words.
#pragma once
#include <fftw3.h>

#include <complex>
#include <vector>

#include "host/signal/front_end.h"

// A partial of a frame's power spectrum: its bin, power and frequency,
// whether it is the mains hum's, whether it stands clear of what lies close
// by (a line).
struct FrontEndPartial {
  int bin;
  double power;
  double hz;
  bool hum;
  bool line;
};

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
  fftwf_complex* base_phase = nullptr;  // the same of the frame under a Hann window
  fftwf_plan inverse[kSizes] = {};
  std::vector<float> power;
  // The frame's floor (the median of its power) and partials (ReadPartials),
  // and whether it holds the stream's first sample.
  double floor_power = 0;
  bool stream_head = false;
  std::vector<FrontEndPartial> partials;
  std::vector<float> scratch;
  std::vector<double> band_gains;  // the band-pass's gain at each bin from its lowest
  std::vector<double> window_energy;
  std::vector<uint8_t> on;   // per band-pass point of the block: the tone is on
  std::vector<int> off_before;  // the points off before each
  std::vector<int> next_on;  // and the next point where it is
  std::vector<int> next_full;  // the next point where the tone is at half its level
  // The slow stream: one sample every `slow_step`, averaged over the last
  // samples (slow_recent, by slow_kernel) and low-passed (a biquad), from
  // slow sample slow_start on. slow_recent holds the samples before a feed
  // that its first kernel reaches back to; slow_starts and slow_sums are
  // the feed's own work.
  int slow_step = 0;
  std::vector<float> slow_kernel, slow_recent;
  int slow_summed = 0;
  std::vector<size_t> slow_starts;
  std::vector<double> slow_sums;
  double slow_b[3] = {}, slow_a[2] = {}, slow_z[2] = {};
  std::vector<float> slow;
  int64_t slow_start = 0;
};

// The spectrum stage run ahead on a thread of its own (front_end_ahead.cpp).
struct SpectrumAhead;

// One front end's state: the stream, the phase tracker, the keying, the
// stages' work.
struct FrontEndState {
  double rate_hz = 0;
  // Analysis frame, hop and the context on each side of a hop's block.
  int frame = 0;
  int hop = 0;
  int context = 0;
  // How far past a block a slow tone (under 25 Hz) is looked at before the
  // block's edges come out: a file's seconds, none live.
  int64_t slow_ahead = 0;
  // Input kept from sample buffer_start on.
  std::vector<float> buffer;
  int64_t buffer_start = 0;
  int64_t fed = 0;
  // Blocks [0, done) are analysed; every edge before edges_done is out (the
  // next one may still fall between the last phase sample and the next block).
  int64_t done = 0;
  int64_t edges_done = 0;
  // Edges need this amplitude (full scale) of the band-passed tone; below
  // zero the gate follows the noise floor.
  double min_amplitude = -1;
  FrontEndBand band;
  double band_settle = 0;  // samples the band-pass takes to settle at the start
  double previous_most = 0; // the band-passed tone's highest power in the block before
  double steady_hz = 0;     // the one line the block before was read from, tracked; 0 for none
  // The lines the frame before showed: a neighbour is a line that stays.
  static constexpr int kLines = 12;
  double previous_lines_hz[kLines] = {};
  int previous_lines = 0;
  // The phase tracker, carried from block to block.
  bool started = false;    // the first edge is placed
  double first_on = -1;    // where the tone was first seen
  // Before that: the phase's advance over the settled periods, which
  // carries it back to first_on.
  double start_from = -1;
  double start_last = 0;
  double start_raw = 0;
  double start_advance = 0;
  bool tracking = false;
  double phase = 0;       // unwrapped, radians, at sample last_position
  double phase_max = 0;   // the highest phase reached: edges only go forward
  double next_edge = 0;   // phase of the next edge (pi/2 falling, 3pi/2 rising, mod 2pi)
  double last_position = 0;
  bool low = true;        // the last edge made was a falling one (DSR starts off)
  double coast_from = -1;   // where the tone fell under the gate, while it is
  // Where the phase last ran on unmeasured (through a dip, or past a sample
  // whose phase jumped), until a measured one shows whether it came back to
  // where it was heading; and how fast it was turning over the last
  // measured samples (radians a sample).
  double unmeasured_from = -1;
  double rate = 0;
  // Where the tone was last at half its level (amplitude) or more, and,
  // before the first edge, where it first was; how far the band spreads a
  // step in time. A gap's silence begins where the tone fell from its level
  // (the band's skirts carry its last edges on past that), and a tone that
  // rises from its first sign to its level slower than the band would is an
  // attack, not a tone that was there already.
  double level_until = -1;
  double first_heard = -1;
  double first_full = -1;
  double response = 0;
  // The block's measured phase against where it was heading, point after
  // point: the sum of the differences, of their squares, and how many.
  double deviation_sum = 0;
  double deviation_squares = 0;
  int deviations = 0;
  double last_raw = 0;
  double last_raw_at = -1;
  int64_t silent_from = -1; // where the edges stopped for want of a tone
  // Keying: where the edges last (re)started and stopped, the rate the tone
  // had while tracked, whether the last gap was a key-up one.
  double tone_from = -1;
  double gap_start = -1;
  double gap_omega = 0;
  bool keyed = false;
  double key_down_most = 0;  // the band's peak power in the last block the key was down in
  // Falling edges so far, the last few of them, the first of this element
  // and where it first reached its level; the last one clear of a keying
  // edge before an open gap.
  int64_t falls = 0;
  static constexpr int kRecentFalls = 128;
  double recent_falls[kRecentFalls] = {};
  int64_t element_falls = 0;
  double element_full_at = -1;
  bool gap_open = false;
  double gap_from = -1;
  int64_t gap_from_fall = 0;
  double gap_last_fall = -1;
  double gap_next_fall = -1;
  int64_t gap_closed_fall = -1;
  // The silence before the first tone, held until the tone shows whether
  // it is keyed.
  int64_t held_from = -1;
  int64_t held_to = -1;
  FrontEndWork* work = nullptr;
  // Null where every stage runs on the caller's thread.
  SpectrumAhead* ahead = nullptr;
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
  // No lines but one band from low_hz to high_hz (fast FSK); f0_hz is its
  // mean frequency.
  bool band_signal = false;
  // Evenly spaced lines around the fundamental: its own sidebands (vibrato,
  // tremolo, a chorus).
  bool modulated = false;
  // One line, steady since the block before: the band held narrows around
  // it to hold_low_hz..hold_high_hz (0: it does not), as --near's does, and
  // keeps out the lines beside it; a line too close to keep out is a
  // neighbour, whose beat the phase follows.
  double hold_low_hz = 0;
  double hold_high_hz = 0;
  bool neighbour = false;
};

// What the band-pass measured over the block. The band-passed frame itself
// stays in FrontEndWork::base_out, one point every `decimation` samples.
struct BandLevels {
  double tone_power = 0;   // mean power of the band-passed tone
  // That of the noise in the band: as the spectrum's floor shows it, which
  // the gate follows, and as the tone's own phase shows it (or the spectrum
  // beside the tone inside the band), which the word and the SNR tell.
  double noise_power = 0;
  double band_noise_power = 0;
  double most = 0;         // the highest power of a point in the block
  double around = 0;       // and over the frame but its ends
  double gate = 0;         // edges stop below this power
  int decimation = 1;
  double carrier = 0;      // radians a sample of the band's lowest bin
  double spread = 0;       // of the envelope, a share of its mean (EnvelopeSpread)
  bool heard = true;       // the tone was on somewhere in the block (TrackBlock)
  // The correlation of the noise's share of the phase between points
  // noise_step apart, as the noise's spectrum in the band gives it.
  double next_point_correlation = 0;
  int noise_step = 1;  // samples: the points the noise is measured from are this far apart
  double response_samples = 0;  // how far the band spreads a step in time
};

// Bin k of the zero-padded frame's spectrum, for any k (conjugate mirror).
// Inline: the band-pass asks it of every bin of its band, thrice.
inline Complex Bin(const FrontEndWork& w, int k) {
  int half = w.size / 2;
  if (k < 0) return std::conj(Complex(w.spectrum[-k][0], w.spectrum[-k][1]));
  if (k > half) return std::conj(Complex(w.spectrum[w.size - k][0], w.spectrum[w.size - k][1]));
  return Complex(w.spectrum[k][0], w.spectrum[k][1]);
}
// Half the width of a line's main lobe under the Hann window over the frame.
double MainLobeHz(const FrontEndState& f);
// The middle value; reorders *values.
double Median(std::vector<float>* values);

// spectrum: the power spectrum of the frame whose transform is in f->work,
// its floor and its partials, the hum's marked, into f->work. It depends on
// the frame alone (its transform, the rate, the frame's length and the
// band), so that it may run ahead of the stages after it.
void ReadPartials(FrontEndState* f);
// The fundamental of the dominant periodic signal among the partials read
// (f0_hz 0 for none), as the frames before it lead to.
Analysis Analyse(FrontEndState* f);
// The spectrum stage ahead, once the FFT plans are made: frames whose
// samples are in are handed over as they come (HandOverFramesIn), and each
// frame's spectrum, power and partials taken into f->work in turn.
void StartSpectrumAhead(FrontEndState* f);
void StopSpectrumAhead(FrontEndState* f);
void HandOverFramesIn(FrontEndState* f);
void TakeSpectrum(FrontEndState* f, const Frame& frame);
// The signal without lines that may be there instead, as fast FSK is (two
// tones taking turns faster than a frame tells them apart); f0_hz 0 for
// none. Whether its envelope is steady, as a modem's is and band-limited
// noise's is not, the band-pass tells.
Analysis BandSignal(const FrontEndState& f, double noise_density);

// edges: the frame band-passed around the fundamental (into
// FrontEndWork::base_out), then the block's phase tracked, one edge per
// cycle into *out (and no-signal stretches where the tone is under the gate).
BandLevels BandPass(FrontEndState* f, const Analysis& a);
// The tone's power in *levels becomes its mean where it is on (a keyed
// tone's level with the key down), and `heard` says whether it was.
void TrackBlock(FrontEndState* f, const Frame& frame, const Analysis& a, BandLevels* levels, FrontEndOutput* out);
// Under this power the band is quiet: a gap of a keyed tone, where noise
// flickers over the gate but not this far over it.
double GapLevel(const BandLevels& levels);
// The band-passed tone is quiet for longer than a dip somewhere in the block
// or two dips' length either side of it (where a key-up just past the block
// shows it).
bool GoesQuiet(const FrontEndState& f, const Analysis& a, const BandLevels& levels);
// One edge more (the other way from the last) at a stream position.
void EmitEdge(FrontEndState* f, double position, FrontEndOutput* out);
// The longest dip of a tone at f0_hz that its phase runs on through, in
// samples.
double DipSamples(const FrontEndState& f, double f0_hz);

// slow: the samples into the slow stream, as they are fed.
void SlowFeed(FrontEndState* f, const float* samples, size_t count);
// Block [begin, end) as a slow tone's, where it is one: its edges and its
// stretch into *out, true; false where it is none.
bool SlowBlock(FrontEndState* f, int64_t begin, int64_t end, const Analysis& a, FrontEndOutput* out);

// A block without a tone: the edges stop, and the block is a gap's.
void NoToneInBlock(FrontEndState* f, int64_t begin, int64_t end, FrontEndOutput* out);

// quality: the word of the block, and transient stretches around clicks
// and steps into *out.
SignalQuality BlockQuality(const FrontEndState& f, const Frame& frame, const Analysis& a, const BandLevels& levels);
void Transients(FrontEndState* f, const Frame& frame, const Analysis& a, const BandLevels& levels, FrontEndOutput* out);
void LevelSteps(const FrontEndState& f, const Frame& frame, const Analysis& a, const BandLevels& levels, FrontEndOutput* out);

}  // namespace front_end
