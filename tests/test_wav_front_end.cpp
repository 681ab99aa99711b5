// Recordings through the sample front end in whole runs under the virtual
// clock: every full gate reads the tone, the first one included, its quality
// word is in the log, the file streams in flat memory, and --frontend
// comparator still gives the plain comparator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own allocator keeps malloc's figures at zero; its count of
// bytes in use is in the runtime, whose header this compiler does not ship.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "host/signal/comparator.h"
#include "host/inputs/real_sources.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

using signals::Signal;

constexpr double kTickS = 119 / 1193181.8;
constexpr double kGateS = fixture::kShippedFirstGate * kTickS;

size_t BytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

class WavFrontEndTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;
  // --frontend and --hysteresis of the runs Play makes.
  SampleFrontEnd front_end = SampleFrontEnd::Pitch;
  double hysteresis = -1;

  // A file read in chunks of random sizes from this seed (0: fixed ones),
  // and a tone choice (--reference, --near).
  uint32_t chunk_seed = 0;
  ToneChoice tone{};

  fixture::RunResult Play(const Signal& s, const std::string& run_for) {
    std::string path = dir.path() + "/signal.wav";
    EXPECT_TRUE(signals::WriteWav(path, s));
    fixture::RunSpec run;
    run.input = "wav:" + path;
    run.run_for = run_for;
    run.front_end = front_end;
    run.hysteresis = hysteresis;
    run.chunk_seed = chunk_seed;
    run.tone = tone;
    return fixture::RunProgram(run);
  }
};

// The readings depend on the samples alone, never on how they arrive: a
// file read in chunks of random sizes (1 to 65 536 frames) gives the log
// of one read in chunks of the same size, field for field, whatever the
// signal makes the front end do (noise, keying, drop-outs, a reference, a
// slow tone, FSK).
TEST_F(WavFrontEndTest, ReadingsDoNotDependOnTheChunksTheSamplesComeIn) {
  struct Arrival {
    const char* name;
    Signal signal;
    double reference_hz;
  } cases[] = {
      {"clean", {.seconds = 4.4, .hz = 1234.5}, 0},
      {"white noise at 10 dB", {.rate_hz = 48000, .seconds = 4.4, .dbfs = -20, .white_snr_db = 10}, 0},
      {"receiver noise at 3 dB", {.seconds = 4.4, .dbfs = -20, .band_snr_db = 3}, 0},
      {"keyed", {.seconds = 4.4, .hz = 700, .key_wpm = 20, .key_ramp_ms = 5}, 0},
      {"drop-outs of 10 ms", {.seconds = 4.4, .dropout_ms = 10}, 0},
      {"drop-outs of 40 ms", {.seconds = 4.4, .dropout_ms = 40}, 0},
      {"a reference beside", {.seconds = 4.4, .hz = 1234.5, .other_hz = 1000, .other_db = -6}, 1000},
      {"a slow tone", {.rate_hz = 8000, .seconds = 6.4, .hz = 2}, 0},
      {"FSK", {.seconds = 4.4, .hz = 1200, .fsk_hz = 2200, .fsk_baud = 1200}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tone.reference_hz = c.reference_hz;
    chunk_seed = 0;
    const auto fixed = Play(c.signal, "4s");
    ASSERT_GE(fixed.rows.size(), 3u);
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(seed);
      chunk_seed = seed;
      const auto random = Play(c.signal, "4s");
      ASSERT_EQ(random.rows.size(), fixed.rows.size());
      for (size_t i = 0; i < fixed.rows.size(); ++i) EXPECT_EQ(random.rows[i].fields, fixed.rows[i].fields) << "row " << i;
    }
  }
}

struct Case {
  const char* name;
  Signal signal;
  double read_hz;
  const char* allowed;  // quality words, "ok|noisy"
};

bool Allowed(const std::string& word, const std::string& allowed) {
  return ("|" + allowed + "|").find("|" + word + "|") != std::string::npos;
}

// The gated count keeps its gate's rule and the reciprocal reading is within
// 100 ppm in every full gate, from the first one on.
TEST_F(WavFrontEndTest, EveryFullGateReadsTheToneFromTheFirst) {
  const Case cases[] = {
      {"clean", {.seconds = 3.4, .hz = 1234.5}, 1234.5, "ok"},
      {"cosine start", {.seconds = 3.4, .start_phase = 1.5707963}, 1000, "ok"},
      {"AM 100 %", {.seconds = 3.4, .am_depth = 1}, 1000, "ok"},
      {"hum 10 dB over", {.seconds = 3.4, .dbfs = -20, .hum_db = 10}, 1000, "ok"},
      {"second harmonic 10 dB over", {.seconds = 3.4, .hz = 440, .dbfs = -20, .harmonic2_db = 10}, 440, "ok"},
      {"white noise at 3 dB SNR", {.seconds = 3.4, .dbfs = -20, .white_snr_db = 3}, 1000, "ok|noisy"},
      {"-80 dBFS in 24 bit", {.seconds = 3.4, .hz = 2500, .dbfs = -80, .bits = 24}, 2500, "ok"},
      {"0.45 of 48 kHz", {.rate_hz = 48000, .seconds = 3.4, .hz = 21600}, 21600, "ok"},
      {"0.45 of 8 kHz", {.rate_hz = 8000, .seconds = 3.4, .hz = 3600}, 3600, "ok"},
      {"50 Hz square", {.rate_hz = 48000, .seconds = 3.4, .hz = 50, .shape = signals::Shape::Square}, 50, "ok"},
      {"60 Hz sawtooth low-passed",
       {.seconds = 3.4, .hz = 60, .dbfs = -20, .shape = signals::Shape::Sawtooth, .lowpass_hz = 120}, 60, "ok"},
      {"50 Hz pulse", {.rate_hz = 8000, .seconds = 3.4, .hz = 50, .shape = signals::Shape::Pulse}, 50, "ok"},
      {"one-voice chorus", {.seconds = 3.4, .hz = 440, .dbfs = -10, .chorus_db = -8}, 440, "ok"},
      {"triangle mid-waveform", {.seconds = 3.4, .hz = 440, .shape = signals::Shape::Triangle, .start_phase = 2.2}, 440,
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Play(c.signal, "3s");
    int full = 0;
    for (const auto& row : result.rows) {
      if (row.view != "main" || row.gate != "full") continue;
      SCOPED_TRACE(row.seconds);
      ASSERT_TRUE(row.has_hires);
      EXPECT_NEAR(row.hires_hz, c.read_hz, c.read_hz * 100e-6);
      EXPECT_GE(row.count, std::floor(c.read_hz * fixture::kShippedFirstGate * kTickS));
      EXPECT_LE(row.count, std::floor(c.read_hz * (fixture::kShippedFirstGate + 1) * kTickS) + 1);
      EXPECT_TRUE(Allowed(row.quality, c.allowed)) << row.quality;
      ++full;
    }
    EXPECT_GE(full, 2);
  }
}

// Tones from 1 Hz up, which a frame holds less than a cycle of, read by the
// gate's rule in every full gate, the first included, and the reciprocal
// reading where a gate holds three edges or more.
TEST_F(WavFrontEndTest, SlowTonesReadFromOneHertz) {
  using signals::Shape;
  const Signal cases[] = {
      {.seconds = 7, .hz = 1, .dbfs = -6},
      {.seconds = 7, .hz = 2, .dbfs = -6},
      {.seconds = 7, .hz = 5, .dbfs = -6},
      {.seconds = 7, .hz = 10, .dbfs = -6},
      {.seconds = 7, .hz = 15, .dbfs = -6},
      {.rate_hz = 8000, .seconds = 7, .hz = 2, .dbfs = -20},
      {.rate_hz = 8000, .seconds = 7, .hz = 10, .dbfs = -20},
      {.seconds = 7, .hz = 5, .dbfs = -6, .shape = Shape::Square},
      {.rate_hz = 48000, .seconds = 7, .hz = 1, .dbfs = -6, .shape = Shape::Pulse, .duty = 0.1},
      {.rate_hz = 48000, .seconds = 7, .hz = 1, .dbfs = -6, .shape = Shape::Pulse, .duty = 0.002},
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(testing::Message() << s.hz << " Hz, shape " << int(s.shape) << ", at " << s.rate_hz);
    auto result = Play(s, "6s");
    int full = 0;
    for (const auto& row : result.rows) {
      if (row.view != "main" || row.gate != "full") continue;
      SCOPED_TRACE(row.seconds);
      EXPECT_GE(row.count, std::floor(s.hz * kGateS) - 1);
      EXPECT_LE(row.count, std::floor(s.hz * (kGateS + kTickS)) + 1);
      if (row.count >= 3) {
        EXPECT_NEAR(row.hires_hz, s.hz, 300e-6 * s.hz);
      }
      EXPECT_EQ(row.quality, "ok");
      ++full;
    }
    EXPECT_GE(full, 5);
  }
}

// Fast FSK reads the mean of all its cycles, the recording's own falling
// zero crossings in the gate, and says it is two tones.
TEST_F(WavFrontEndTest, FastFskReadsTheMeanOfItsCycles) {
  const Signal cases[] = {
      {.seconds = 3.4, .hz = 1200, .fsk_hz = 2200, .fsk_baud = 1200},
      {.rate_hz = 48000, .seconds = 3.4, .hz = 1300, .fsk_hz = 2100, .fsk_baud = 1200},
      {.seconds = 3.4, .hz = 1070, .fsk_hz = 1750, .fsk_baud = 300},
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s.fsk_hz);
    const auto crossings = signals::FallingCrossings(signals::Samples(s));
    auto result = Play(s, "3s");
    int full = 0;
    for (const auto& row : result.rows) {
      if (row.view != "main" || row.gate != "full") continue;
      SCOPED_TRACE(row.seconds);
      const double end = row.seconds * s.rate_hz, begin = end - kGateS * s.rate_hz;
      double first = -1, last = -1;
      int n = 0;
      for (double c : crossings) {
        if (c < begin || c >= end) continue;
        if (n++ == 0) first = c;
        last = c;
      }
      const double mean_hz = (n - 1) * s.rate_hz / (last - first);
      EXPECT_NEAR(row.hires_hz, mean_hz, 0.005 * mean_hz);
      EXPECT_NEAR(row.count, n, 0.005 * n);
      EXPECT_EQ(row.quality, "two-tones");
      ++full;
    }
    EXPECT_GE(full, 2);
  }
}

// Morse in whole runs: the gated count is the cycles with the key down, the
// reciprocal reading the tone's own frequency over the key-down stretches
// only, and every full gate says keyed, the first included. A gate that
// starts or ends in an element's first or last periods, where the keying
// bends the phase (a raised-cosine ramp for some periods after it), reads
// as one that does not.
TEST_F(WavFrontEndTest, KeyedToneReadsInBurstMode) {
  const struct {
    Signal s;
    double ppm;  // a gate's reciprocal reading within this
  } cases[] = {
      {{.seconds = 4.4, .hz = 700, .key_wpm = 20}, 4},
      {{.seconds = 4.4, .hz = 700, .key_wpm = 20, .key_ramp_ms = 5}, 4},
      {{.rate_hz = 48000, .seconds = 4.4, .hz = 1000, .key_wpm = 25, .key_ramp_ms = 4}, 4},
      // Noise that now and then rises in a word's gap: keyed, never noisy.
      {{.seconds = 8.4, .hz = 700, .key_wpm = 20, .key_ramp_ms = 5, .white_snr_db = 30}, 15},
      {{.seconds = 8.4, .hz = 600, .key_wpm = 12, .key_ramp_ms = 5, .white_snr_db = 40}, 8},
      // A pause of seconds between words is a key-up too, not no signal.
      {{.seconds = 12.4, .hz = 700, .key_wpm = 20, .key_ramp_ms = 5, .key_pause_s = 2.5}, 4},
  };
  for (const auto& [s, ppm] : cases) {
    SCOPED_TRACE(testing::Message() << s.key_wpm << " wpm, ramps " << s.key_ramp_ms << " ms, noise " << s.white_snr_db);
    const auto keys = signals::KeyDown(s);
    auto result = Play(s, std::to_string(static_cast<int>(s.seconds)) + "s");
    int full = 0;
    for (const auto& row : result.rows) {
      if (row.view != "main" || row.gate != "full") continue;
      SCOPED_TRACE(row.seconds);
      double cycles = 0;
      int elements = 0;
      for (const auto& [a, b] : keys) {
        double down = std::min(b, row.seconds) - std::max(a, row.seconds - kGateS);
        if (down <= 0) continue;
        cycles += down * s.hz;
        ++elements;
      }
      EXPECT_NEAR(row.count, cycles, elements * (1 + s.hz * s.key_ramp_ms * 1e-3) + 1);
      EXPECT_EQ(row.quality, "keyed");
      // A reading over a few elements only is as exact as their edges.
      if (cycles < 200) continue;
      ASSERT_TRUE(row.has_hires);
      EXPECT_NEAR(row.hires_hz, s.hz, ppm * 1e-6 * s.hz);
      ++full;
    }
    EXPECT_GE(full, 3);
  }
}

// The word is the worst of the stretches the gate saw; a change away from
// "ok" is said once on standard error.
TEST_F(WavFrontEndTest, QualityOfEachGateInTheLogAndOnStandardError) {
  struct Fault {
    const char* name;
    Signal signal;
    const char* word;  // of the second gate, which holds the fault
  } faults[] = {
      {"click", {.seconds = 4, .click_at_s = 1.6}, "transient"},
      {"two tones 3 dB apart", {.seconds = 4, .other_hz = 1370, .other_db = -3}, "two-tones"},
      {"clipped", {.seconds = 4, .dbfs = 6}, "clipped"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    testing::internal::CaptureStderr();
    auto result = Play(f.signal, "3s");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(result.rows.size(), 3u);
    EXPECT_EQ(result.rows[1].quality, f.word);
    EXPECT_NE(err.find(std::string(": ") + f.word + "\n"), std::string::npos) << err;
  }
  // In silence there is nothing to read.
  auto result = Play({.seconds = 3.5, .silent_for_s = 1.2}, "");
  ASSERT_GE(result.rows.size(), 3u);
  EXPECT_EQ(result.rows[0].quality, "no-signal");
  EXPECT_EQ(result.rows[0].count, 0);
  EXPECT_EQ(result.rows[2].quality, "ok");
}

TEST_F(WavFrontEndTest, ComparatorIsThePlainInterfaceWithoutAWord) {
  front_end = SampleFrontEnd::Comparator;
  auto result = Play({.seconds = 3.4, .hz = 1234.5, .dbfs = -20}, "3s");
  ASSERT_GE(result.rows.size(), 3u);
  for (const auto& row : result.rows) {
    EXPECT_EQ(row.quality, "");
    if (row.gate == "full" && row.seconds > 1.5) {
      EXPECT_NEAR(row.hires_hz, 1234.5, 0.01) << row.seconds;
    }
  }
  // A 60 Hz hum over the tone: the comparator reads the hum, the front end the tone.
  Signal hum{.seconds = 3.4, .dbfs = -20, .hum_db = 6, .hum_hz = 60};
  EXPECT_LT(Play(hum, "3s").rows[1].count, 900);
  front_end = SampleFrontEnd::Pitch;
  EXPECT_NEAR(Play(hum, "3s").rows[1].count, 1000, 1.5);
}

// --hysteresis is the least amplitude of the tone that the front end counts.
TEST_F(WavFrontEndTest, HysteresisIsTheLeastToneAmplitudeCounted) {
  struct Level {
    double hysteresis;
    double count;
    const char* word;
  } levels[] = {{0.2, 0, "no-signal"}, {0.05, 1000, "ok"}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.hysteresis);
    hysteresis = l.hysteresis;
    auto rows = Play({.seconds = 2.4, .dbfs = -20}, "2s").rows;
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NEAR(rows[1].count, l.count, 1.5);
    EXPECT_EQ(rows[1].quality, l.word);
  }
}

// Memory stays flat whatever the length of the file: it is read and
// conditioned as machine time reaches it (its decoder some seconds ahead),
// never all at load.
TEST_F(WavFrontEndTest, LongFileStreamsInFlatMemory) {
  Signal s{.rate_hz = 8000, .seconds = 200, .hz = 3456.7};
  std::string path = dir.path() + "/long.wav", small = dir.path() + "/small.wav";
  ASSERT_TRUE(signals::WriteWav(path, s));
  ASSERT_TRUE(signals::WriteWav(small, {.rate_hz = 8000, .seconds = 0.1}));
  std::string error;
  // An earlier input gives back what it held when it is dropped, and
  // dropped after the next one is made, leaves that one playing.
  std::unique_ptr<Input> earlier = MakeWavSource(small, {}, &error);
  ASSERT_NE(earlier, nullptr) << error;
  const size_t before = BytesInUse();
  std::unique_ptr<Input> input = MakeWavSource(path, {}, &error);
  ASSERT_NE(input, nullptr) << error;
  earlier.reset();
  const pc::LineSource* source = input->Lines();
  auto play = [&](int64_t from_ns, int64_t to_ns) {
    int falls = 0;
    bool on = false;
    for (int64_t t = from_ns; t < to_ns; t += 20'000) {
      bool now = source->lines_at(t) & pc::kMsrDsr;
      falls += on && !now;
      on = now;
    }
    return falls;
  };
  // By 30 s every chunk the decoder holds ahead has been filled once.
  EXPECT_NEAR(play(0, 30'000'000'000), 3456.7 * 30, 2);
  const size_t early = BytesInUse();
  EXPECT_NEAR(play(30'000'000'000, 140'000'000'000), 3456.7 * 110, 2);
  const size_t late = BytesInUse();
  // The last seconds come out at once where the file ends (the front end
  // looks some seconds ahead for a slow tone): that is no growth, and far
  // past what the decoder has reached by 140 s.
  EXPECT_NEAR(play(140'000'000'000, 200'000'000'000), 3456.7 * 60, 2);
  // The whole file as toggles would be 8 bytes a half period: 8 MB here.
  EXPECT_LT(early > before ? early - before : 0, 2u << 20);
  EXPECT_LT(late > early ? late - early : 0, 64u << 10);
}

}  // namespace
