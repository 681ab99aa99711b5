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
bool InBand(const FrontEndBand& band, double hz);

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

struct FrontEndWork;  // FFT plans and buffers

struct FrontEnd {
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
  int64_t silent_from = -1; // where the edges stopped for want of a tone
  // Keying: where the edges last (re)started and stopped, the rate the tone
  // had while tracked, whether the last gap was a key-up one.
  double tone_from = -1;
  double gap_start = -1;
  double gap_omega = 0;
  bool keyed = false;
  double key_down_most = 0;  // the band's peak power in the last block the key was down in
  // Falling edges so far, the last few of them, the first of this element;
  // the last one clear of a keying edge before an open gap.
  int64_t falls = 0;
  double recent_falls[16] = {};
  int64_t element_falls = 0;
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
};

// min_amplitude: see FrontEnd; -1 for the automatic gate. slow_ahead_s:
// see FrontEnd::slow_ahead (kFileSlowAhead for a file).
void FrontEndStart(FrontEnd* f, double rate_hz, double min_amplitude = -1, const FrontEndBand& band = {},
                   double slow_ahead_s = 0);
constexpr double kFileSlowAhead = 3.2;
void FrontEndStop(FrontEnd* f);
// Samples in full scale (+-1). Edges and stretches up to FrontEndDone() are
// appended to *out.
void FrontEndFeed(FrontEnd* f, const float* samples, size_t count, FrontEndOutput* out);
// The end of the stream: everything up to the last sample fed comes out.
void FrontEndFinish(FrontEnd* f, FrontEndOutput* out);
// Every edge before this sample and the quality of every sample before it
// are out.
inline int64_t FrontEndDone(const FrontEnd& f) { return f.edges_done; }
// The look-ahead: every edge before sample n is out once n + this many
// samples have been fed.
inline int64_t FrontEndLookAhead(const FrontEnd& f) { return f.hop + f.context + f.slow_ahead; }
