// The sample front end on generated signals: one falling edge per period of
// the fundamental, whatever hum, harmonics, modulation, noise or sample rate
// surround it, and a quality word that says when a reading cannot be trusted
// (and never says so of a clean tone).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "host/signal/front_end.h"
#include "tests/support/signals.h"

namespace {

using signals::Shape;
using signals::Signal;

struct Heard {
  // Reciprocal readings of each second of the signal (the last one short of
  // the end, where the band-pass sees the silence that follows), from the
  // front end's falling edges and from the recording's own falling zero
  // crossings, and how many of each.
  std::vector<double> hz;
  std::vector<double> crossing_hz;
  std::vector<int> edges;
  std::vector<int> crossings;
  std::set<std::string> words;
  std::vector<FrontEndStretch> stretches;
  int falling = 0;
};

// Each second's (n - 1) / (last - first) over the positions in it.
void EachSecond(const std::vector<double>& positions, const Signal& s, std::vector<double>* hz,
                std::vector<int>* counts) {
  const double end = (s.seconds - 0.15) * s.rate_hz;
  for (double from = 0; from + 0.5 * s.rate_hz < end; from += s.rate_hz) {
    double to = std::min(from + s.rate_hz, end), first = -1, last = -1;
    int n = 0;
    for (double p : positions) {
      if (p < from || p >= to) continue;
      if (n++ == 0) first = p;
      last = p;
    }
    hz->push_back(n > 1 ? (n - 1) * s.rate_hz / (last - first) : 0);
    counts->push_back(n);
  }
}

Heard Listen(const Signal& s, size_t block = 1000) {
  auto samples = signals::Samples(s);
  FrontEnd f;
  FrontEndStart(&f, s.rate_hz);
  FrontEndOutput out;
  for (size_t i = 0; i < samples.size(); i += block)
    FrontEndFeed(&f, samples.data() + i, std::min(block, samples.size() - i), &out);
  FrontEndFinish(&f, &out);
  FrontEndStop(&f);
  Heard heard;
  const double end = (s.seconds - 0.15) * s.rate_hz;
  std::vector<double> falls;
  for (const auto& e : out.edges)
    if (e.falling) falls.push_back(e.position);
  EachSecond(falls, s, &heard.hz, &heard.edges);
  EachSecond(signals::FallingCrossings(samples), s, &heard.crossing_hz, &heard.crossings);
  heard.falling = static_cast<int>(falls.size());
  for (const auto& st : out.stretches)
    if (st.begin < end) heard.words.insert(GateWordText(st.quality));
  heard.stretches = out.stretches;
  return heard;
}

std::string Words(const std::set<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : ",") + w;
  return text;
}

// Allowed words as "ok|noisy"; every word seen must be one of them.
bool AllAllowed(const std::set<std::string>& seen, const std::string& allowed) {
  std::set<std::string> ok;
  std::stringstream in(allowed);
  for (std::string w; std::getline(in, w, '|');) ok.insert(w);
  for (const auto& w : seen)
    if (!ok.count(w)) return false;
  return true;
}

struct Case {
  const char* name;
  Signal signal;
  double read_hz;       // the fundamental every second must read
  double within_ppm;
  const char* allowed;  // the quality words the case may get
};

// Every second reads the fundamental, from the first one on.
TEST(FrontEnd, ReadsTheFundamentalThroughWhatSurroundsIt) {
  const Case cases[] = {
      {"0 dBFS", {.dbfs = 0}, 1000, 5, "ok"},
      {"-20 dBFS", {.hz = 1234.5, .dbfs = -20}, 1234.5, 5, "ok"},
      {"-60 dBFS, 16 bit", {.dbfs = -60}, 1000, 20, "ok"},
      {"-80 dBFS, 16 bit", {.dbfs = -80}, 1000, 50, "ok"},
      {"-80 dBFS, 24 bit", {.hz = 777, .dbfs = -80, .bits = 24}, 777, 20, "ok"},
      {"cosine start at the peak", {.start_phase = 1.5707963}, 1000, 5, "ok"},
      {"AM 50 %", {.am_depth = 0.5}, 1000, 10, "ok"},
      {"AM 100 %", {.am_depth = 1}, 1000, 10, "ok"},
      {"hum 20 dB under", {.hum_db = -20}, 1000, 5, "ok"},
      {"hum as loud", {.hum_db = 0}, 1000, 5, "ok"},
      {"hum 10 dB over", {.dbfs = -20, .hum_db = 10}, 1000, 5, "ok"},
      {"60 Hz hum 10 dB over a 440 Hz tone", {.hz = 440, .dbfs = -20, .hum_db = 10, .hum_hz = 60}, 440, 10, "ok"},
      {"second harmonic 10 dB over", {.hz = 440, .dbfs = -20, .harmonic2_db = 10}, 440, 10, "ok"},
      {"third harmonic 6 dB over", {.hz = 300, .dbfs = -20, .harmonic2_db = 3, .harmonic3_db = 6}, 300, 10, "ok"},
      {"white noise at 20 dB SNR", {.dbfs = -20, .white_snr_db = 20}, 1000, 20, "ok"},
      {"white noise at 6 dB SNR", {.dbfs = -20, .white_snr_db = 6}, 1000, 100, "ok|noisy"},
      {"white noise at 0 dB SNR", {.dbfs = -20, .white_snr_db = 0}, 1000, 100, "ok|noisy"},
      {"pink noise at 6 dB SNR", {.dbfs = -20, .pink_snr_db = 6}, 1000, 100, "ok|noisy"},
      {"pink noise at 0 dB SNR", {.dbfs = -20, .pink_snr_db = 0}, 1000, 100, "ok|noisy"},
      {"0.45 of 8 kHz", {.rate_hz = 8000, .hz = 3600}, 3600, 5, "ok"},
      {"0.45 of 44.1 kHz", {.hz = 19845}, 19845, 5, "ok"},
      {"0.45 of 48 kHz", {.rate_hz = 48000, .hz = 21600}, 21600, 5, "ok"},
      {"50 Hz alone is read", {.hz = 50}, 50, 100, "ok"},
      // The hum's fifth harmonic is in the band: it wobbles the phase a little.
      {"300 Hz beside 50 Hz hum 6 dB over", {.hz = 300, .dbfs = -20, .hum_db = 6}, 300, 100, "ok"},
      // A recording cut out of a longer one starts mid-waveform: no step.
      {"triangle starting mid-waveform", {.hz = 440, .shape = Shape::Triangle, .start_phase = 2.2}, 440, 10, "ok"},
      {"sine and second harmonic mid-waveform",
       {.hz = 440, .start_phase = 1.1, .harmonic2_db = -10}, 440, 10, "ok"},
      {"sine with a DC offset mid-waveform", {.hz = 440, .dbfs = -12, .start_phase = 0.9, .dc = 0.2}, 440, 10, "ok"},
      // Both tones are in the band: the phase follows the stronger, with a
      // wobble at the beat that the word owns up to.
      {"two tones 3 dB apart: the stronger", {.other_hz = 1370, .other_db = -3}, 1000, 500, "two-tones"},
      // The band holds both tones of FSK: every cycle of each is counted.
      {"FSK 1200/2200 Hz", {.seconds = 2.15, .hz = 1200, .fsk_hz = 2200}, 1700, 5000, "two-tones"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard = Listen(c.signal);
    ASSERT_FALSE(heard.hz.empty());
    for (size_t i = 0; i < heard.hz.size(); ++i)
      EXPECT_NEAR(heard.hz[i], c.read_hz, c.read_hz * c.within_ppm * 1e-6) << "second " << i;
    EXPECT_TRUE(AllAllowed(heard.words, c.allowed)) << Words(heard.words);
  }
}

// A tone that changes frequency is counted cycle for cycle: each second
// reads the mean of the recording's own cycles in it. FSK is two tones (and
// says so); vibrato, a chorus and tremolo are one.
TEST(FrontEnd, CountsEveryCycleOfATuneThatMoves) {
  struct Moving {
    const char* name;
    Signal signal;
    double within;  // of the mean of the cycles
    const char* allowed;
  } cases[] = {
      {"FSK 1200 baud 1200/2200 Hz", {.seconds = 3.15, .hz = 1200, .fsk_hz = 2200, .fsk_baud = 1200}, 0.005,
       "two-tones"},
      {"FSK 1200 baud 1300/2100 Hz", {.rate_hz = 48000, .seconds = 3.15, .hz = 1300, .fsk_hz = 2100, .fsk_baud = 1200},
       0.005, "two-tones"},
      {"FSK 1200 baud 1300/1700 Hz", {.seconds = 3.15, .hz = 1300, .fsk_hz = 1700, .fsk_baud = 1200}, 0.005,
       "two-tones"},
      // A stretch where one tone's line hides the other reads both all the
      // same, but may miss the word (a gate spans several stretches), or
      // find the other's turns noise in the one's band.
      {"FSK 300 baud 1270/1670 Hz", {.seconds = 3.15, .hz = 1270, .fsk_hz = 1670, .fsk_baud = 300}, 0.005,
       "ok|noisy|two-tones"},
      {"FSK 300 baud 1080/1750 Hz", {.seconds = 3.15, .hz = 1080, .fsk_hz = 1750, .fsk_baud = 300}, 0.005,
       "two-tones"},
      {"FSK 300 baud 1200/2200 Hz", {.rate_hz = 48000, .seconds = 3.15, .hz = 1200, .fsk_hz = 2200, .fsk_baud = 300},
       0.005, "two-tones"},
      // The first edges are carried back to the start at the rate the tone
      // then has: a vibrato's first second is a little off.
      {"vibrato +-13 Hz at 5.5 Hz", {.seconds = 3.15, .hz = 220, .vibrato_hz = 5.5, .vibrato_depth_hz = 13}, 0.005,
       "ok"},
      {"one-voice chorus", {.seconds = 3.15, .hz = 440, .dbfs = -10, .chorus_db = -8}, 0.0005, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard = Listen(c.signal);
    ASSERT_EQ(heard.hz.size(), heard.crossing_hz.size());
    for (size_t i = 0; i < heard.hz.size(); ++i) {
      EXPECT_NEAR(heard.hz[i], heard.crossing_hz[i], c.within * heard.crossing_hz[i]) << "second " << i;
      EXPECT_NEAR(heard.edges[i], heard.crossings[i], 1) << "second " << i;
    }
    EXPECT_TRUE(AllAllowed(heard.words, c.allowed)) << Words(heard.words);
  }
}

// Morse: edges only while the key is down (none coasts across a gap), as
// many as the cycles there, the gaps told so that a reading over the
// key-down stretches only is the tone's own frequency, and the word keyed.
TEST(FrontEnd, KeyedToneCountsTheCyclesWithTheKeyDown) {
  const Signal cases[] = {
      {.seconds = 4.15, .hz = 700, .key_wpm = 20},
      {.seconds = 4.15, .hz = 700, .key_wpm = 20, .key_ramp_ms = 5},
      {.seconds = 4.15, .hz = 700, .key_wpm = 20, .key_ramp_ms = 5, .white_snr_db = 20},
      {.rate_hz = 48000, .seconds = 4.15, .hz = 600, .key_wpm = 12, .key_ramp_ms = 5},
      {.rate_hz = 8000, .seconds = 4.15, .hz = 800, .key_wpm = 30, .key_ramp_ms = 3},
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(testing::Message() << s.hz << " Hz, " << s.key_wpm << " wpm, ramps " << s.key_ramp_ms << " ms");
    auto samples = signals::Samples(s);
    const auto keys = signals::KeyDown(s);
    FrontEnd f;
    FrontEndStart(&f, s.rate_hz);
    FrontEndOutput out;
    FrontEndFeed(&f, samples.data(), samples.size(), &out);
    FrontEndFinish(&f, &out);
    FrontEndStop(&f);
    const double ramp_s = s.key_ramp_ms * 1e-3, spread_s = 0.002;
    for (const auto& e : out.edges) {
      const double t = e.position / s.rate_hz;
      bool down = false;
      for (const auto& [a, b] : keys) down |= t >= a - spread_s && t <= b + spread_s;
      EXPECT_TRUE(down) << "an edge with the key up at " << t << " s";
    }
    for (double second = 0; second + 1 < s.seconds; ++second) {
      double cycles = 0;
      int elements = 0, falls = 0, gaps = 0;  // gaps: the periods they take
      double first = -1, last = -1, gap_samples = 0;
      for (const auto& [a, b] : keys) {
        double down = std::min(b, second + 1) - std::max(a, second);
        if (down <= 0) continue;
        cycles += down * s.hz;
        ++elements;
      }
      for (const auto& e : out.edges) {
        if (!e.falling || e.position < second * s.rate_hz || e.position >= (second + 1) * s.rate_hz) continue;
        if (falls++ == 0) first = e.position;
        last = e.position;
      }
      for (const auto& g : out.gaps) {
        if (g.from_fall >= first && g.to_fall <= last) {
          gaps += g.periods;
          gap_samples += g.to_fall - g.from_fall;
        } else if (g.last_fall >= first && g.next_fall <= last) {
          gaps += 1;
          gap_samples += g.next_fall - g.last_fall;
        }
      }
      // The feet of raised-cosine edges, under a fifth of the level, are
      // not counted: up to a ramp's cycles an element.
      EXPECT_NEAR(falls, cycles, elements * (1 + s.hz * ramp_s) + 1) << "second " << second;
      ASSERT_GT(falls - 1 - gaps, 10);
      EXPECT_NEAR((falls - 1 - gaps) * s.rate_hz / (last - first - gap_samples), s.hz, 200e-6 * s.hz)
          << "second " << second;
    }
    std::set<std::string> words;
    for (const auto& st : out.stretches) words.insert(GateWordText(st.quality));
    EXPECT_TRUE(words.count("keyed"));
    EXPECT_TRUE(AllAllowed(words, "ok|keyed")) << Words(words);
  }
}

// A pitch that wanders is followed: each second reads the sweep's frequency
// at its middle.
TEST(FrontEnd, FollowsASweep) {
  Signal s{.seconds = 4.2, .hz = 500, .sweep_to_hz = 2000};
  Heard heard = Listen(s);
  const double hz_per_s = (2000 - 500) / s.seconds;
  ASSERT_EQ(heard.hz.size(), 4u);
  for (size_t i = 0; i < heard.hz.size(); ++i)
    EXPECT_NEAR(heard.hz[i], 500 + hz_per_s * (i + 0.5), 0.005 * heard.hz[i]) << "second " << i;
  EXPECT_EQ(Words(heard.words), "ok");
}

// Clean tones of every shape, level and rate are "ok" everywhere: a word of
// doubt where there is none is as bad as a missing one.
TEST(FrontEnd, CleanTonesAreOkEverywhere) {
  const Shape shapes[] = {Shape::Sine, Shape::Square, Shape::Triangle, Shape::Sawtooth};
  const double rates[] = {8000, 44100, 48000};
  const double levels[] = {0, -40, -80};
  for (Shape shape : shapes) {
    for (double rate : rates) {
      for (double level : levels) {
        Signal s{.rate_hz = rate, .seconds = 1.2, .hz = rate / 44.1 + 3.3, .dbfs = level, .shape = shape};
        SCOPED_TRACE(testing::Message() << "shape " << int(shape) << " at " << rate << " Hz, " << level << " dBFS");
        Heard heard = Listen(s, 4096);
        EXPECT_NEAR(heard.hz[0], s.hz, s.hz * (level > -60 ? 20e-6 : 100e-6));
        EXPECT_EQ(Words(heard.words), "ok");
      }
    }
  }
}

// A waveform at the mains frequency with its own harmonics is a signal, not
// hum: it reads 50 or 60 Hz (a full-scale square is also clipped).
struct MainsWave {
  const char* name;
  Shape shape;
  double mains_hz;
};

void PrintTo(const MainsWave& w, std::ostream* out) { *out << w.name << " at " << w.mains_hz << " Hz"; }

class MainsWaveforms : public ::testing::TestWithParam<MainsWave> {};

TEST_P(MainsWaveforms, ReadTheMainsFrequency) {
  const MainsWave& w = GetParam();
  for (double rate : {8000, 44100, 48000}) {
    for (double level : {0, -20, -40}) {
      // Low-passed at twice its frequency: the seventh harmonic 38 dB under.
      for (double lowpass : {0.0, 2 * w.mains_hz}) {
        if (lowpass > 0 && (level != -20 || w.shape == Shape::Triangle)) continue;
        Signal s{.rate_hz = rate, .seconds = 1.2, .hz = w.mains_hz, .dbfs = level, .shape = w.shape, .lowpass_hz = lowpass};
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << level << " dBFS, low-pass " << lowpass);
        Heard heard = Listen(s, 4096);
        for (double hz : heard.hz) EXPECT_NEAR(hz, w.mains_hz, w.mains_hz * 20e-6);
        EXPECT_TRUE(AllAllowed(heard.words, level == 0 ? "ok|clipped" : "ok")) << Words(heard.words);
      }
    }
  }
}

std::vector<MainsWave> MainsWaves() {
  const std::pair<const char*, Shape> shapes[] = {
      {"Square", Shape::Square}, {"Triangle", Shape::Triangle}, {"Sawtooth", Shape::Sawtooth}, {"Pulse", Shape::Pulse}};
  std::vector<MainsWave> waves;
  for (double mains_hz : {50.0, 60.0})
    for (const auto& [name, shape] : shapes) waves.push_back({name, shape, mains_hz});
  return waves;
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, MainsWaveforms, ::testing::ValuesIn(MainsWaves()),
                         [](const ::testing::TestParamInfo<MainsWave>& info) {
                           return info.param.name + std::to_string(static_cast<int>(info.param.mains_hz)) + "Hz";
                         });

TEST(FrontEnd, SilenceAndNoiseReadNothing) {
  const Case cases[] = {
      {"digital silence", {.dbfs = -1000}, 0, 0, "no-signal"},
      {"white noise only", {.dbfs = -1000, .white_snr_db = 0}, 0, 0, "no-signal"},
      {"pink noise only", {.dbfs = -1000, .pink_snr_db = 0}, 0, 0, "no-signal"},
      {"dither at -90 dBFS", {.dbfs = -1000, .white_snr_db = 70}, 0, 0, "no-signal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard = Listen(c.signal);
    EXPECT_EQ(heard.falling, 0);
    EXPECT_EQ(Words(heard.words), "no-signal");
  }
}

// A click, a level step or a DC step marks the stretch it falls in, and only
// a short one around it.
TEST(FrontEnd, ClicksAndStepsMarkTheirStretch) {
  const Case cases[] = {
      {"click", {.click_at_s = 1.5}, 1000, 0, ""},
      {"level step", {.dbfs = -20, .step_at_s = 1.5}, 1000, 0, ""},
      // Down by 40 dB at a zero crossing: no click, but the level steps.
      {"40 dB down", {.dbfs = 0, .step_at_s = 1.50025, .step_db = -40}, 1000, 0, ""},
      {"DC step", {.dbfs = -20, .dc_step_at_s = 1.5}, 1000, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard = Listen(c.signal);
    bool marked = false;
    for (const auto& st : heard.stretches) {
      if (st.quality != SignalQuality::Transient) continue;
      EXPECT_LT(st.end - st.begin, 0.1 * c.signal.rate_hz);
      marked |= st.begin <= 66150 && st.end > 66150;
    }
    EXPECT_TRUE(marked) << Words(heard.words);
    // The second before is untouched.
    EXPECT_NEAR(heard.hz[0], 1000, 0.005);
  }
}

// A tone after silence: no edge before it, and from its first second on it reads.
TEST(FrontEnd, ToneAfterSilenceStartsWhereItStarts) {
  Signal s{.seconds = 2.65, .hz = 1234.5, .silent_for_s = 0.5};
  auto samples = signals::Samples(s);
  FrontEnd f;
  FrontEndStart(&f, s.rate_hz);
  FrontEndOutput out;
  FrontEndFeed(&f, samples.data(), samples.size(), &out);
  FrontEndStop(&f);
  ASSERT_FALSE(out.edges.empty());
  EXPECT_GT(out.edges.front().position, 0.5 * s.rate_hz - 0.002 * s.rate_hz);
  EXPECT_FALSE(out.edges.front().falling);
  Heard heard = Listen(s);
  EXPECT_NEAR(heard.hz[1], 1234.5, 1234.5 * 5e-6);
  EXPECT_TRUE(heard.words.count("no-signal"));
}

FrontEndOutput Everything(const Signal& s, size_t block, bool spectrum_ahead, const FrontEndBand& band = {}) {
  auto samples = signals::Samples(s);
  FrontEnd f;
  FrontEndStart(&f, s.rate_hz, -1, band, kFileSlowAhead, spectrum_ahead);
  FrontEndOutput out;
  for (size_t i = 0; i < samples.size(); i += block)
    FrontEndFeed(&f, samples.data() + i, std::min(block, samples.size() - i), &out);
  FrontEndFinish(&f, &out);
  FrontEndStop(&f);
  return out;
}

bool Same(const FrontEndEdge& a, const FrontEndEdge& b) { return a.position == b.position && a.falling == b.falling; }
bool Same(const FrontEndStretch& a, const FrontEndStretch& b) {
  return a.begin == b.begin && a.end == b.end && a.quality == b.quality && a.hz == b.hz &&
         a.tone_power == b.tone_power && a.noise_power == b.noise_power;
}
bool Same(const FrontEndGap& a, const FrontEndGap& b) {
  return a.last_fall == b.last_fall && a.next_fall == b.next_fall && a.from_fall == b.from_fall &&
         a.to_fall == b.to_fall && a.periods == b.periods;
}
template <typename Item>
bool Same(const std::vector<Item>& a, const std::vector<Item>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Item& x, const Item& y) { return Same(x, y); });
}

// The spectra read on a thread of the front end's own, frames ahead of the
// stages after them, give every edge, stretch and gap exactly as read in
// turn: whatever the blocks, up to a last frame that runs past the end.
TEST(FrontEnd, SpectrumAheadChangesNothing) {
  struct Case {
    const char* name;
    Signal signal;
    size_t block;
    FrontEndBand band;
  } cases[] = {
      {"clean, small blocks", {.seconds = 3.3, .hz = 1234.5}, 1000, {}},
      {"noisy with a click, large blocks", {.rate_hz = 48000, .seconds = 4.1, .hz = 800, .white_snr_db = 10, .click_at_s = 2}, 1 << 16, {}},
      {"keyed", {.seconds = 5, .hz = 700, .key_wpm = 25, .key_ramp_ms = 4}, 4096, {}},
      {"slow pulses", {.rate_hz = 8000, .seconds = 6, .hz = 2, .shape = Shape::Pulse, .duty = 0.2}, 4096, {}},
      {"fast FSK", {.seconds = 3, .hz = 1200, .fsk_hz = 2200, .fsk_baud = 1200}, 777, {}},
      {"two tones, one chosen", {.rate_hz = 96000, .seconds = 2.2, .hz = 3000, .other_hz = 3500, .other_db = -3}, 4096,
       BandNear(3500)},
  };
  for (const Case& c : cases) {
    const FrontEndOutput in_turn = Everything(c.signal, c.block, false, c.band);
    const FrontEndOutput ahead = Everything(c.signal, c.block, true, c.band);
    EXPECT_FALSE(in_turn.edges.empty()) << c.name;
    EXPECT_TRUE(Same(ahead.edges, in_turn.edges)) << c.name;
    EXPECT_TRUE(Same(ahead.stretches, in_turn.stretches)) << c.name;
    EXPECT_TRUE(Same(ahead.gaps, in_turn.gaps)) << c.name;
  }
}

// Edges do not depend on how the samples are cut into blocks.
TEST(FrontEnd, BlockSizeDoesNotMatter) {
  Signal s{.hz = 1234.5, .white_snr_db = 10};
  Heard one = Listen(s, 1), odd = Listen(s, 4099), whole = Listen(s, 1 << 20);
  EXPECT_EQ(one.hz, odd.hz);
  EXPECT_EQ(one.hz, whole.hz);
}

}  // namespace
