// Test support: generated recordings for the sample front end, from a clean
// tone to one buried in hum, noise, harmonics and faults.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace signals {

enum class Shape { Sine, Square, Triangle, Sawtooth, Pulse };

constexpr double kOff = -1000;  // a level in dB that leaves the part out

struct Signal {
  double rate_hz = 44100;
  double seconds = 2;
  double hz = 1000;
  double dbfs = -6;                // the tone's peak
  Shape shape = Shape::Sine;       // band-limited: harmonics under half the rate
  double duty = 0.05;              // of a pulse: the part of the period it is on
  double lowpass_hz = 0;           // the harmonics through a 2-pole low-pass at this corner
  double start_phase = 0;          // of a cosine start: pi/2 starts at the peak
  double sweep_to_hz = 0;          // a linear sweep from hz to this over the signal
  double fsk_hz = 0;               // every other 0.1 s at this frequency instead, phase kept
  double fsk_baud = 0;             // instead: random bits at this rate, 1 at fsk_hz
  double vibrato_hz = 0;           // frequency modulation at this rate,
  double vibrato_depth_hz = 0;     // this far either side
  double chorus_db = kOff;         // a copy 20 ms behind, its delay swept +-2 ms at 0.25 Hz in
                                   // whole samples (as effects do), re the tone
  double key_wpm = 0;              // Morse keying ("PARIS " over and over) at this speed
  double key_ramp_ms = 0;          // raised-cosine edges of each element
  double key_pause_s = 0;          // and a pause after each word
  double silent_for_s = 0;         // silence before the tone
  double harmonic2_db = kOff;      // second harmonic, relative to the fundamental
  double harmonic3_db = kOff;
  double am_depth = 0;             // 0..1, a 2 Hz tremolo
  double hum_db = kOff;            // 50 Hz mains with its 3rd and 5th harmonics, re the tone
  double hum_hz = 50;
  double white_snr_db = kOff;      // tone power over the noise's (whole band); without a
                                   // tone, a -20 dBFS sine's
  double pink_snr_db = kOff;
  double brown_snr_db = kOff;      // noise falling 6 dB an octave, from 20 Hz
  double band_snr_db = kOff;       // tone power over that of noise only in band_low..high
  double band_low_hz = 300;        // (a receiver's passband: SSB 300..2700, a CW filter)
  double band_high_hz = 2700;
  int hum_series = 0;              // instead of the hum's 3rd and 5th: its first N
                                   // harmonics, each 1/n of the first
  double attack_ms = 0;            // the tone rises linearly over this, after the silence
  double end_at_s = -1;            // and stops here
  double dropout_ms = 0;           // the tone cut this long (phase running on)
  double dropout_at_s = 0.43;      // first here,
  double dropout_every_s = 1;      // then this often
  double other_hz = 0;             // a second, unrelated tone
  double other_db = kOff;          // re the first
  double click_at_s = -1;          // one sample at full scale
  double step_at_s = -1;           // the level changes by step_db here (a peak of a cosine
  double step_db = 6.0206;         // tone on a whole second)
  double dc_step_at_s = -1;        // a DC offset of a quarter of full scale appears
  double dc = 0;                   // a DC offset from the first sample on, full scale
  int bits = 16;                   // quantisation; 0 for float
};

std::vector<float> Samples(const Signal& s);
// Where the key is down, [begin, end) in seconds, for a keyed signal.
std::vector<std::pair<double, double>> KeyDown(const Signal& s);
// Falling zero crossings of samples, in samples between two (each after the
// wave was above a tenth of its RMS level: a glitch at a crossing is no cycle).
std::vector<double> FallingCrossings(const std::vector<float>& samples);
// A WAV file of the samples (PCM at the signal's bits, float for 0).
bool WriteWav(const std::string& path, const Signal& s);

}  // namespace signals
