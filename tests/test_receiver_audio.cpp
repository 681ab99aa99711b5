// Audio as a receiver gives it, in whole runs under the virtual clock: noise
// only in the passband, coloured noise, drop-outs, a neighbouring carrier,
// mains hum under the tone, a second tone, notes that start and stop, low
// tones. Every full gate either reads right or says why it may not: its
// word is one the case allows, and where that word vouches for the gate
// (ok, keyed) its reciprocal reading is within the case's bar and its
// fitted reading within its own uncertainty (four of them) or the bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

using signals::Signal;

struct Trouble {
  const char* name;
  Signal signal;
  double truth_hz;
  const char* words;      // what its full gates may say, "ok|noisy"
  double reciprocal_ppm;  // a vouched gate's reciprocal reading within this
  double fit_ppm;         // and its fitted reading within this, or 4 u
  bool all_marked = false;  // no full gate may vouch: no right reading is possible
  double near_hz = 0;       // --near
};

void PrintTo(const Trouble& t, std::ostream* out) { *out << t.name; }

bool Allowed(const std::string& word, const std::string& allowed) {
  return ("|" + allowed + "|").find("|" + word + "|") != std::string::npos;
}

bool Vouching(const std::string& word) { return word == "ok" || word == "keyed"; }

// The case's name as ctest lists it: letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<Trouble>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class ReceiverAudio : public ::testing::TestWithParam<Trouble> {
 protected:
  fixture::WorkDir dir;
};

TEST_P(ReceiverAudio, EveryFullGateReadsRightOrSaysWhy) {
  const Trouble& c = GetParam();
  const std::string path = dir.path() + "/signal.wav";
  ASSERT_TRUE(signals::WriteWav(path, c.signal));
  fixture::RunSpec run;
  run.input = "wav:" + path;
  run.run_for = std::to_string(static_cast<int>(c.signal.seconds - 0.5)) + "s";
  run.tone.near_hz = c.near_hz;
  const auto result = fixture::RunProgram(run);
  int full = 0, vouched = 0;
  for (const auto& row : result.rows) {
    if (row.view != "main" || row.gate != "full") continue;
    SCOPED_TRACE(testing::Message() << "gate at " << row.seconds << " s, " << row.quality);
    ++full;
    EXPECT_TRUE(Allowed(row.quality, c.words));
    if (!Vouching(row.quality)) continue;
    ++vouched;
    EXPECT_FALSE(c.all_marked);
    ASSERT_TRUE(row.has_hires);
    EXPECT_NEAR(row.hires_hz, c.truth_hz, c.reciprocal_ppm * 1e-6 * c.truth_hz);
    double fit_hz = 0, u_hz = 0;
    ASSERT_TRUE(row.Number("fit_hz", &fit_hz) && row.Number("u_hz", &u_hz));
    EXPECT_NEAR(fit_hz, c.truth_hz, std::max(c.fit_ppm * 1e-6 * c.truth_hz, 4 * u_hz));
  }
  EXPECT_GE(full, 3);
}

// Noise only in the passband: an SSB filter's 300 to 2700 Hz, a CW filter's
// 750 to 1250 Hz, at an SNR in that band. The band narrows round the tone,
// so what is left of the noise is what its edges see: low SNR says noisy
// (a cycle may slip), and the fitted reading carries its uncertainty.
INSTANTIATE_TEST_SUITE_P(
    PassbandNoise, ReceiverAudio,
    ::testing::Values(
        Trouble{"SSB at 0 dB", {.rate_hz = 48000, .seconds = 6.5, .dbfs = -20, .band_snr_db = 0}, 1000,
                "ok|noisy|slip", 60, 20},
        Trouble{"SSB at 3 dB", {.rate_hz = 48000, .seconds = 6.5, .dbfs = -20, .band_snr_db = 3}, 1000,
                "ok|noisy|slip", 60, 15},
        Trouble{"SSB at 10 dB", {.rate_hz = 48000, .seconds = 6.5, .dbfs = -20, .band_snr_db = 10}, 1000,
                "ok|noisy", 100, 8},
        Trouble{"CW filter at 3 dB",
                {.rate_hz = 48000, .seconds = 6.5, .dbfs = -20, .band_snr_db = 3, .band_low_hz = 750,
                 .band_high_hz = 1250},
                1000, "ok|noisy|slip", 150, 50},
        Trouble{"CW filter at 10 dB",
                {.rate_hz = 48000, .seconds = 6.5, .dbfs = -20, .band_snr_db = 10, .band_low_hz = 750,
                 .band_high_hz = 1250},
                1000, "ok|noisy|slip", 80, 25},
        Trouble{"a white floor under SSB noise",
                {.rate_hz = 48000, .seconds = 6.5, .dbfs = -20, .white_snr_db = 40, .band_snr_db = 6}, 1000,
                "ok|noisy|slip", 60, 15}),
    CaseName);

// Noise whose power grows towards low frequencies.
INSTANTIATE_TEST_SUITE_P(
    ColouredNoise, ReceiverAudio,
    ::testing::Values(Trouble{"pink at 10 dB", {.seconds = 6.5, .dbfs = -26, .pink_snr_db = 10}, 1000,
                              "ok|noisy|slip", 30, 5},
                      Trouble{"pink at 3 dB", {.seconds = 6.5, .dbfs = -26, .pink_snr_db = 3}, 1000,
                              "ok|noisy|slip", 60, 10},
                      Trouble{"brown at 0 dB", {.seconds = 6.5, .dbfs = -26, .brown_snr_db = 0}, 1000,
                              "ok|noisy|slip", 60, 5},
                      Trouble{"brown at -20 dB", {.seconds = 6.5, .dbfs = -26, .brown_snr_db = -20}, 1000,
                              "ok|noisy|slip", 60, 10}),
    CaseName);

// The tone cut for a while each second, its phase running on. Dips under
// 15 ms are coasted through with every cycle counted; longer ones are
// gaps (read as a keyed tone's, burst mode) or marked.
INSTANTIATE_TEST_SUITE_P(
    DropOuts, ReceiverAudio,
    // A cut of a millisecond is a step as a click detector sees it (there is
    // no dip to come back from yet): transient, as ever.
    ::testing::Values(Trouble{"1 ms", {.seconds = 6.5, .dropout_ms = 1}, 1000, "ok|transient", 1, 1},
                      Trouble{"3 ms", {.seconds = 6.5, .dropout_ms = 3}, 1000, "ok", 1, 1},
                      Trouble{"10 ms", {.seconds = 6.5, .dropout_ms = 10}, 1000, "ok", 1, 1},
                      Trouble{"14 ms", {.seconds = 6.5, .dropout_ms = 14}, 1000, "ok", 1, 1},
                      Trouble{"10 ms in noise",
                              {.seconds = 6.5, .dbfs = -20, .white_snr_db = 20, .dropout_ms = 10}, 1000,
                              "ok|noisy|slip|transient", 20, 3},
                      Trouble{"20 ms", {.seconds = 6.5, .dropout_ms = 20}, 1000,
                              "ok|keyed|transient|slip|no-signal", 3, 1},
                      Trouble{"35 ms", {.seconds = 6.5, .dropout_ms = 35}, 1000,
                              "ok|keyed|transient|slip|no-signal", 3, 1},
                      Trouble{"70 ms", {.seconds = 6.5, .dropout_ms = 70}, 1000,
                              "ok|keyed|transient|slip|no-signal", 3, 1}),
    CaseName);

// A second carrier beside the tone. Outside the narrowed band it costs
// nothing; inside it, where it can be told (a few hertz and more), it is
// said; closer than the frame tells lines apart its beat is in the readings
// and their uncertainty.
INSTANTIATE_TEST_SUITE_P(
    Neighbours, ReceiverAudio,
    ::testing::Values(
        Trouble{"0.5 Hz away at -30 dB", {.seconds = 6.5, .other_hz = 1000.5, .other_db = -30}, 1000, "ok", 25, 10},
        Trouble{"3 Hz away at -20 dB", {.seconds = 6.5, .other_hz = 1003, .other_db = -20}, 1000, "ok|two-tones", 30, 30},
        Trouble{"10 Hz away at -10 dB", {.seconds = 6.5, .other_hz = 1010, .other_db = -10}, 1000, "two-tones", 0, 0},
        Trouble{"10 Hz away at -30 dB", {.seconds = 6.5, .other_hz = 1010, .other_db = -30}, 1000, "ok|two-tones", 5, 1},
        Trouble{"30 Hz away at -6 dB", {.seconds = 6.5, .other_hz = 1030, .other_db = -6}, 1000, "ok|two-tones", 2, 1},
        Trouble{"50 Hz away at -10 dB", {.seconds = 6.5, .other_hz = 1050, .other_db = -10}, 1000, "ok", 15, 1},
        Trouble{"100 Hz away at -6 dB", {.seconds = 6.5, .other_hz = 900, .other_db = -6}, 1000, "ok", 1, 1}),
    CaseName);

// A second tone far enough away to be no neighbour: the band narrowed round
// the stronger keeps the weaker out.
INSTANTIATE_TEST_SUITE_P(
    SecondTone, ReceiverAudio,
    ::testing::Values(
        Trouble{"1000 Hz 10 dB under 1234.5 Hz", {.seconds = 6.5, .hz = 1234.5, .other_hz = 1000, .other_db = -10},
                1234.5, "ok", 1, 0.1},
        Trouble{"1000 Hz 20 dB under 1234.5 Hz", {.seconds = 6.5, .hz = 1234.5, .other_hz = 1000, .other_db = -20},
                1234.5, "ok", 1, 0.1},
        Trouble{"1000 Hz 26 dB under 1234.5 Hz", {.seconds = 6.5, .hz = 1234.5, .other_hz = 1000, .other_db = -26},
                1234.5, "ok", 1, 0.1}),
    CaseName);

// Mains hum with its harmonics under a weaker tone: read where the band can
// keep the hum's lines out, marked where one sits too close to the tone.
INSTANTIATE_TEST_SUITE_P(
    Hum, ReceiverAudio,
    ::testing::Values(
        // The hum's lines 20 and 30 Hz away are kept out of the band, but
        // for what their windows leak into it, which the phase shows as
        // noise in the band; where it is under 10 dB the reciprocal reading
        // follows that beat at its ends, the fitted one and its uncertainty
        // tell it.
        Trouble{"1020 Hz 20 dB under hum", {.seconds = 6.5, .hz = 1020, .dbfs = -30, .hum_db = 20, .hum_series = 30},
                1020, "ok|two-tones|noisy", 400, 5},
        // A line of the hum's 10 Hz from the tone and 11 dB over it cannot be
        // kept out (the tone is then among the strongest lines only in the
        // band --near names).
        Trouble{"440 Hz 30 dB under hum, near 440",
                {.seconds = 6.5, .hz = 440, .dbfs = -40, .hum_db = 30, .hum_series = 15}, 440,
                "two-tones|slip|noisy|transient", 0, 0, true, 440}),
    CaseName);

// Notes that start and stop: a gate in which the tone starts or stops is
// marked, the first gate of a note that rises from its start too.
INSTANTIATE_TEST_SUITE_P(
    OnsetsAndEnds, ReceiverAudio,
    ::testing::Values(
        Trouble{"a tone starting after silence", {.seconds = 6.5, .silent_for_s = 1.6}, 1000, "ok|no-signal", 1, 1},
        Trouble{"a 30 ms attack from the start", {.seconds = 6.5, .attack_ms = 30}, 1000, "ok|transient", 1, 1},
        Trouble{"an 80 ms attack after silence", {.seconds = 6.5, .silent_for_s = 0.03, .attack_ms = 80}, 1000,
                "ok|no-signal|transient", 1, 1},
        Trouble{"a tone ending 4 ms before a gate ends", {.seconds = 6.5, .end_at_s = 3.998}, 1000,
                "ok|no-signal", 1, 1}),
    CaseName);

// Low tones, which a frame holds few cycles of.
INSTANTIATE_TEST_SUITE_P(
    LowTones, ReceiverAudio,
    ::testing::Values(Trouble{"20 Hz", {.rate_hz = 48000, .seconds = 6.5, .hz = 20}, 20, "ok", 2, 2},
                      Trouble{"30 Hz", {.rate_hz = 48000, .seconds = 6.5, .hz = 30}, 30, "ok", 2, 2},
                      Trouble{"45 Hz", {.rate_hz = 48000, .seconds = 6.5, .hz = 45}, 45, "ok", 2, 2},
                      Trouble{"60 Hz", {.rate_hz = 48000, .seconds = 6.5, .hz = 60}, 60, "ok", 3, 2},
                      Trouble{"100 Hz", {.rate_hz = 48000, .seconds = 6.5, .hz = 100}, 100, "ok", 2, 2}),
    CaseName);

}  // namespace
