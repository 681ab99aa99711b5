// Measuring against a reference, in whole runs of generated recordings under
// the virtual clock: the channel read, the tone chosen, a reference tone
// that cancels the recording's clock error, and readings relative to a
// nominal frequency.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/inputs/audio_source.h"
#include "host/presenters/reading_texts.h"
#include "host/inputs/real_sources.h"
#include "host/readings/readings.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

using signals::Signal;

using Samples = std::vector<float>;

// Samples of a sum of signals; a shorter one ends in silence.
Samples Mix(const std::vector<Signal>& parts) {
  Samples sum;
  for (const Signal& s : parts) {
    Samples one = signals::Samples(s);
    if (one.size() > sum.size()) sum.resize(one.size(), 0.0f);
    for (size_t i = 0; i < one.size(); ++i) sum[i] += one[i];
  }
  return sum;
}

// One list of samples per channel, interleaved into a float WAV file.
bool WriteChannels(const std::string& path, const std::vector<Samples>& each, int rate_hz = 44100) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = static_cast<int>(each.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const size_t frames = each[0].size();
  std::vector<float> frame_samples(frames * each.size());
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < each.size(); ++c) frame_samples[i * each.size() + c] = i < each[c].size() ? each[c][i] : 0;
  bool written = sf_writef_float(file, frame_samples.data(), frames) == static_cast<sf_count_t>(frames);
  return sf_close(file) == 0 && written;
}

ToneChoice Channel(const char* name) {
  ToneChoice tone;
  tone.channel_name = name;
  tone.channel = std::string(name) == "mix" ? kMixChannels : std::string(name) == "right" ? 2 : std::atoi(name);
  return tone;
}

class ReferenceTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;

  fixture::RunResult Play(const std::vector<Samples>& channels, fixture::RunSpec run) {
    const std::string path = dir.path() + "/signal.wav";
    EXPECT_TRUE(WriteChannels(path, channels));
    run.input = "wav:" + path;
    return fixture::RunProgram(run);
  }

  // The full gates of the counter screen.
  static std::vector<fixture::LogRow> FullGates(const fixture::RunResult& result) {
    std::vector<fixture::LogRow> full;
    for (const auto& row : result.rows)
      if (row.view == "main" && row.gate == "full") full.push_back(row);
    return full;
  }
};

// A tone on the right channel alone reads nothing on the first channel and
// the tone on the second; the mix holds both channels' tones.
TEST_F(ReferenceTest, ChannelChoosesWhatIsRead) {
  const Samples silent = signals::Samples({.seconds = 2.4, .dbfs = signals::kOff});
  const Samples right = signals::Samples({.seconds = 2.4, .hz = 1000, .dbfs = -12});
  const Samples left = signals::Samples({.seconds = 2.4, .hz = 700, .dbfs = -12});
  struct Case {
    const char* name;
    std::vector<Samples> channels;
    const char* channel;  // "" for none chosen
    double hz;            // 0: nothing read
  } cases[] = {
      {"right only, no channel chosen", {silent, right}, "", 0},
      {"right only, --channel 2", {silent, right}, "2", 1000},
      {"right only, --channel right", {silent, right}, "right", 1000},
      {"right only, --channel mix", {silent, right}, "mix", 1000},
      {"two tones, --channel 1", {left, right}, "1", 700},
      {"three channels, --channel 3", {left, silent, right}, "3", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::RunSpec run;
    run.run_for = "2s";
    if (*c.channel) run.tone = Channel(c.channel);
    auto full = FullGates(Play(c.channels, run));
    ASSERT_GE(full.size(), 1u);
    for (const auto& row : full) {
      if (c.hz == 0) {
        EXPECT_EQ(row.count, 0);
        EXPECT_EQ(row.quality, "no-signal");
        continue;
      }
      ASSERT_TRUE(row.has_hires);
      EXPECT_NEAR(row.hires_hz, c.hz, c.hz * 1e-6);
      EXPECT_EQ(row.quality, "ok");
    }
  }
}

// A channel the input does not have stops the start with status 2, saying
// how many it has; --channel on an input without channels too.
TEST_F(ReferenceTest, MissingChannelStopsTheStart) {
  const Samples tone = signals::Samples({.seconds = 0.5});
  ASSERT_TRUE(WriteChannels(dir.path() + "/stereo.wav", {tone, tone}));
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"--input wav:stereo.wav --channel 3", "'stereo.wav' has 2 channels; --channel 3"},
      {"--input tone:1000 --channel 2", "--channel reads a channel of wav:FILE or audio[:DEVICE]"},
      {"--input wav:stereo.wav --channel 0", "--channel takes a number from 1 to 64, left, right or mix"},
      {"--input wav:stereo.wav --reference 1500@3", "'stereo.wav' has 2 channels; the reference's channel 3"},
      {"--input wav:stereo.wav --frontend comparator --near 1000", "--near chooses a tone for the pitch front end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    EXPECT_EQ(fixture::RunExecutable(std::string(c.args) + " --clock virtual --display none --run-for 1s",
                                     nullptr, &err),
              2);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// A tone 3 Hz above the nominal: every full reading's deviation in Hz and
// ppm; "first" takes the first full reading after the stream's first gate
// as the nominal (that gate has none).
TEST_F(ReferenceTest, NominalGivesTheDeviation) {
  struct Case {
    const char* name;
    double nominal_hz;
    bool first;
    double dev_hz;
  } cases[] = {
      {"--nominal 1000", 1000, false, 3},
      {"--nominal first", 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::RunSpec run;
    run.run_for = "3s";
    run.nominal_hz = c.nominal_hz;
    run.nominal_first = c.first;
    auto full = FullGates(Play({signals::Samples({.seconds = 3.4, .hz = 1003, .dbfs = -12})}, run));
    ASSERT_GE(full.size(), 2u);
    if (c.first) {
      EXPECT_EQ(full.front().fields.at("dev_hz"), "");
      full.erase(full.begin());
    }
    for (const auto& row : full) {
      double dev_hz = 0, dev_ppm = 0;
      ASSERT_TRUE(row.Number("dev_hz", &dev_hz) && row.Number("dev_ppm", &dev_ppm));
      EXPECT_NEAR(dev_hz, c.dev_hz, 1e-4);
      EXPECT_NEAR(dev_ppm, c.dev_hz / (c.first ? 1003 : 1000) * 1e6, 0.1);
    }
  }
}

// A card whose clock is 50 ppm off records both tones 50 ppm off: the
// reciprocal readings are off by that much, the reference's own reading
// shows it, and the corrected readings are the truth to 0.1 ppm, from the
// first gate on, with the reference in the same channel or in the second.
TEST_F(ReferenceTest, ReferenceCancelsTheRecordingsClock) {
  struct Case {
    const char* name;
    double clock_ppm;  // how far the recorded tones are off
    bool own_channel;  // the reference on channel 2
  } cases[] = {
      {"50 ppm high, one channel", 50, false},
      {"50 ppm low, one channel", -50, false},
      {"50 ppm high, reference on channel 2", 50, true},
      {"50 ppm low, reference on channel 2", -50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double scale = 1 + c.clock_ppm * 1e-6;
    const Signal unknown{.seconds = 4.4, .hz = 1000 * scale, .dbfs = -12};
    const Signal reference{.seconds = 4.4, .hz = 1500 * scale, .dbfs = -18};
    fixture::RunSpec run;
    run.run_for = "4s";
    run.tone.reference_hz = 1500;
    if (c.own_channel) run.tone.reference_channel = 2;
    auto full = FullGates(c.own_channel ? Play({Mix({unknown}), Mix({reference})}, run)
                                        : Play({Mix({unknown, reference})}, run));
    ASSERT_GE(full.size(), 3u);
    for (const auto& row : full) {
      SCOPED_TRACE(row.seconds);
      double ref_hz = 0, corrected_hz = 0;
      ASSERT_TRUE(row.has_hires && row.Number("ref_hz", &ref_hz) && row.Number("corrected_hz", &corrected_hz));
      EXPECT_NEAR((row.hires_hz / 1000 - 1) * 1e6, c.clock_ppm, 0.2);
      EXPECT_NEAR((ref_hz / 1500 - 1) * 1e6, c.clock_ppm, 0.2);
      EXPECT_NEAR(corrected_hz, 1000, 1000 * 0.1e-6);
      EXPECT_EQ(row.quality, "ok");
    }
  }
}

// A reference that stops halfway: no gate after it has a corrected
// reading, each says so, and the measured tone reads on.
TEST_F(ReferenceTest, LostReferenceCorrectsNothing) {
  const Signal unknown{.seconds = 5.4, .hz = 1000, .dbfs = -12};
  const Signal reference{.seconds = 2.5, .hz = 1500, .dbfs = -18};
  fixture::RunSpec run;
  run.run_for = "5s";
  run.tone.reference_hz = 1500;
  run.nominal_hz = 1000;
  auto full = FullGates(Play({Mix({unknown, reference})}, run));
  ASSERT_GE(full.size(), 4u);
  for (const auto& row : full) {
    SCOPED_TRACE(row.seconds);
    double corrected_hz = 0, dev_hz = 0;
    const bool corrected = row.Number("corrected_hz", &corrected_hz);
    EXPECT_NEAR(row.hires_hz, 1000, 1e-3);
    if (row.seconds < 2.4) {
      EXPECT_TRUE(corrected);
      EXPECT_EQ(row.quality, "ok");
    } else {
      EXPECT_FALSE(corrected) << corrected_hz;
      EXPECT_FALSE(row.Number("dev_hz", &dev_hz));
      EXPECT_EQ(row.quality, "no-reference");
    }
  }
}

// A gate where both tones stop has no reference either, but its word is
// the worse one, no-signal, said once on standard error.
TEST_F(ReferenceTest, AWorseWordThanNoReferenceStands) {
  const Signal unknown{.seconds = 2.4, .hz = 1000, .dbfs = -12};
  const Signal reference{.seconds = 2.4, .hz = 1500, .dbfs = -18};
  const Signal silence{.seconds = 3.4, .dbfs = signals::kOff};
  fixture::RunSpec run;
  run.run_for = "";
  run.tone.reference_hz = 1500;
  testing::internal::CaptureStderr();
  auto full = FullGates(Play({Mix({unknown, reference, silence})}, run));
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[1].quality, "ok");
  EXPECT_EQ(full[2].quality, "no-signal");
  const std::string line = "the signal at 3.0 s: no-signal";
  const size_t at = said.find(line);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(line, at + 1), std::string::npos) << said;
}

// A reference on a channel of its own that drops out, stops, is not where
// it is said to be, or has a neighbour (however close): every full gate is
// corrected right or says no-reference, and what was wrong is said once on
// stderr.
TEST_F(ReferenceTest, AReferenceCorrectsOnlyWhereItIsWhatItIsSaidToBe) {
  constexpr double kTone = 1234.5;
  constexpr double kGateEnd = 2 * 1.000624;  // the second gate's end
  struct Case {
    const char* name;
    Signal reference;              // on channel 2
    double tolerance_ppm;          // --reference 1000~PPM@2
    const char* words;             // the full gates' words
    const char* said;              // on stderr, "" for nothing
    bool some_unreferenced = false;  // a gate must say no-reference (where it may, it need not)
  } cases[] = {
      {"clean", {.seconds = 5.4}, 500, "ok", ""},
      {"a drop-out of 5 ms a second", {.seconds = 5.4, .dropout_ms = 5}, 500, "ok", ""},
      {"a drop-out of 35 ms a second", {.seconds = 5.4, .dropout_ms = 35}, 500, "ok|no-reference", ""},
      {"a drop-out of 70 ms a second", {.seconds = 5.4, .dropout_ms = 70}, 500, "ok|no-reference", ""},
      {"stopping 8 ms before a gate ends", {.seconds = 5.4, .end_at_s = kGateEnd - 0.008}, 500, "ok|no-reference",
       "no corrected reading", true},
      {"0.1 % off", {.seconds = 5.4, .hz = 1001}, 500, "no-reference", "+1000.0 ppm from 1000 Hz", true},
      {"1 % off", {.seconds = 5.4, .hz = 1010}, 500, "no-reference", "+10000.0 ppm from 1000 Hz", true},
      {"5 % off", {.seconds = 5.4, .hz = 1050}, 500, "no-reference", "+50000.0 ppm from 1000 Hz", true},
      {"0.1 % off within a tolerance of 2000 ppm", {.seconds = 5.4, .hz = 1001}, 2000, "ok", ""},
      {"a neighbour 10 Hz away at -10 dB", {.seconds = 5.4, .other_hz = 1010, .other_db = -10}, 500, "no-reference",
       "two-tones", true},
      {"a neighbour 95 Hz away at -6 dB", {.seconds = 5.4, .other_hz = 1095, .other_db = -6}, 500, "ok", ""},
      // Closer than the frame tells lines apart (and than a gate resolves):
      // only the wander it gives the reference's phase tells it.
      {"a neighbour 0.5 Hz away at -20 dB", {.seconds = 5.4, .other_hz = 1000.5, .other_db = -20}, 500,
       "no-reference", "its own fitted reading is uncertain by", true},
      {"a neighbour 3 Hz away at -30 dB", {.seconds = 5.4, .other_hz = 1003, .other_db = -30}, 500, "no-reference",
       "its own fitted reading is uncertain by", true},
      {"in white noise at 30 dB", {.seconds = 5.4, .white_snr_db = 30}, 500, "ok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::RunSpec run;
    run.run_for = "4s";
    run.tone.reference_hz = 1000;
    run.tone.reference_channel = 2;
    run.tone.reference_tolerance_ppm = c.tolerance_ppm;
    Signal reference = c.reference;
    reference.dbfs = -12;
    testing::internal::CaptureStderr();
    const auto full = FullGates(Play({signals::Samples({.seconds = 5.4, .hz = kTone, .dbfs = -12}),
                                      signals::Samples(reference)},
                                     run));
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_GE(full.size(), 3u);
    bool unreferenced = false;
    for (const auto& row : full) {
      SCOPED_TRACE(row.seconds);
      EXPECT_NE(("|" + std::string(c.words) + "|").find("|" + row.quality + "|"), std::string::npos) << row.quality;
      unreferenced = unreferenced || row.quality == "no-reference";
      double corrected = 0, ref_hz = 0, fit_hz = 0, u_hz = 0;
      if (row.quality != "ok") continue;
      ASSERT_TRUE(row.Number("corrected_hz", &corrected) && row.Number("ref_hz", &ref_hz));
      // Corrected by what the reference reads as if it were exactly 1000 Hz.
      const double expected = kTone * 1000 / reference.hz;
      EXPECT_NEAR(corrected, expected, 2e-6 * expected);
      ASSERT_TRUE(row.Number("fit_hz", &fit_hz) && row.Number("u_hz", &u_hz));
      EXPECT_NEAR(fit_hz, expected, std::max(1e-6 * expected, 4 * u_hz));
    }
    if (c.some_unreferenced) {
      EXPECT_TRUE(unreferenced);
    }
    if (*c.said) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
  }
}

// --channel mix holds the reference as one channel holds it: its band is
// kept out of the measured tone's, which reads as it does alone.
TEST_F(ReferenceTest, AMixKeepsTheReferencesBandOut) {
  fixture::RunSpec run;
  run.run_for = "4s";
  run.tone = Channel("mix");
  run.tone.reference_hz = 1000;
  run.tone.reference_channel = 2;
  const auto full = FullGates(Play({signals::Samples({.seconds = 5.4, .hz = 1234.5, .dbfs = -12}),
                                    signals::Samples({.seconds = 5.4, .hz = 1000, .dbfs = -12})},
                                   run));
  ASSERT_GE(full.size(), 3u);
  for (const auto& row : full) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(row.quality, "ok");
    double corrected = 0;
    ASSERT_TRUE(row.Number("corrected_hz", &corrected));
    EXPECT_NEAR(corrected, 1234.5, 1e-6 * 1234.5);
  }
}

// --near reads the tone in its band, however strong the others: a weaker one
// 20 dB under, and one 3 dB under that is no second tone within the band.
// Without it the stronger is read, to within the wobble of their beat.
TEST_F(ReferenceTest, NearReadsTheToneInItsBand) {
  struct Case {
    const char* name;
    Signal signal;
    double near_hz;  // 0: none
    double read_hz;
    double within_ppm;
    const char* word;
  } cases[] = {
      {"20 dB under, --near", {.seconds = 3.4, .hz = 1000, .dbfs = -6, .other_hz = 1400, .other_db = -20}, 1400,
       1400, 1, "ok"},
      {"20 dB under, no --near", {.seconds = 3.4, .hz = 1000, .dbfs = -6, .other_hz = 1400, .other_db = -20}, 0,
       1000, 50, "ok"},
      {"3 dB under, --near", {.seconds = 3.4, .hz = 1000, .dbfs = -6, .other_hz = 1400, .other_db = -3}, 1400, 1400,
       1, "ok"},
      {"3 dB under, no --near", {.seconds = 3.4, .hz = 1000, .dbfs = -6, .other_hz = 1400, .other_db = -3}, 0, 1000,
       1000, "two-tones"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::RunSpec run;
    run.run_for = "3s";
    run.tone.near_hz = c.near_hz;
    auto full = FullGates(Play({signals::Samples(c.signal)}, run));
    ASSERT_GE(full.size(), 2u);
    for (const auto& row : full) {
      SCOPED_TRACE(row.seconds);
      ASSERT_TRUE(row.has_hires);
      EXPECT_NEAR(row.hires_hz, c.read_hz, c.read_hz * c.within_ppm * 1e-6);
      EXPECT_NEAR(row.count, c.read_hz, 2);
      EXPECT_EQ(row.quality, c.word);
    }
  }
}

// The tone's level is its peak in dB of full scale; its SNR in its band
// follows the noise dB for dB; silence has neither.
TEST_F(ReferenceTest, LevelAndNoiseOfEachGate) {
  struct Case {
    const char* name;
    Signal signal;
    double level_dbfs;  // kOff: none
  } cases[] = {
      {"-6 dBFS, noise 30 dB under", {.seconds = 2.4, .dbfs = -6, .white_snr_db = 30}, -6},
      {"-6 dBFS, noise 20 dB under", {.seconds = 2.4, .dbfs = -6, .white_snr_db = 20}, -6},
      {"-40 dBFS, noise 20 dB under", {.seconds = 2.4, .dbfs = -40, .white_snr_db = 20, .bits = 24}, -40},
      {"silence", {.seconds = 2.4, .dbfs = signals::kOff}, signals::kOff},
  };
  std::vector<double> snr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::RunSpec run;
    run.run_for = "2s";
    auto full = FullGates(Play({signals::Samples(c.signal)}, run));
    ASSERT_GE(full.size(), 1u);
    double level = 0, snr_db = 0;
    const bool known = full.back().Number("level_dbfs", &level) && full.back().Number("snr_db", &snr_db);
    EXPECT_EQ(known, c.level_dbfs != signals::kOff);
    if (!known) continue;
    EXPECT_NEAR(level, c.level_dbfs, 0.5);
    snr.push_back(snr_db);
  }
  ASSERT_EQ(snr.size(), 3u);
  EXPECT_NEAR(snr[0] - snr[1], 10, 1.5);
  EXPECT_NEAR(snr[1], snr[2], 1.5);
}

// Capture through SDL's disk driver, a stereo stream 50 ppm low: the
// measured tone from channel 1, the reference from channel 2 over the same
// span, corrected to 0.1 ppm; the tone's level is channel 1's.
TEST_F(ReferenceTest, CaptureTakesTheReferenceFromItsChannel) {
  constexpr int kRate = 48000;
  constexpr double kPi = 3.141592653589793, kScale = 1 - 50e-6;
  const std::string path = dir.path() + "/capture.raw";
  {
    std::vector<float> frames;
    for (int n = 0; n < 2 * kRate; ++n) {
      frames.push_back(static_cast<float>(0.3 * std::sin(2 * kPi * 1000 * kScale * n / kRate)));
      frames.push_back(static_cast<float>(0.1 * std::sin(2 * kPi * 1500 * kScale * n / kRate)));
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(frames.data(), sizeof(float), frames.size(), file), frames.size());
    std::fclose(file);
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  InputOptions options;
  options.tone = Channel("1");
  options.tone.reference_hz = 1500;
  options.tone.reference_channel = 2;
  fixture::FreshMachine();
  std::string error;
  std::unique_ptr<Input> input = MakeAudioSource(path, options, &error);
  ASSERT_NE(input, nullptr) << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (CapturedSamples() < 2 * kRate && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(CapturedSamples(), 2u * kRate);
  pc::SetHamCommSource(input->Lines());
  ASSERT_TRUE(pc::PlugHamComm(0x3F8));

  // The measured tone's falls as the counter's polls see them.
  const int64_t from = CaptureDelayNs() + 400'000'000, to = from + 1'000'000'000;
  int64_t first = -1, last = -1, previous = from, falls = 0;
  pc::UartStatus(from);
  for (int64_t t = from + 2000; t <= to; t += 2000) {
    if ((pc::UartStatus(t) & (pc::kMsrDsr | pc::kMsrDdsr)) == pc::kMsrDdsr) {
      last = AudioFallTime(previous, t);
      if (falls++ == 0) first = last;
    }
    previous = t;
  }
  ASSERT_GT(falls, 900);
  const double measured_hz = (falls - 1) * 1e9 / static_cast<double>(last - first);
  double reference_hz = 0, level_dbfs = 0, snr_db = 0;
  ASSERT_TRUE(input->HasReference());
  ASSERT_TRUE(input->Reference(first, last, &reference_hz));
  EXPECT_EQ(input->ReferenceQuality(from, to), GateWord::Ok);
  EXPECT_NEAR((measured_hz / 1000 - 1) * 1e6, -50, 0.2);
  EXPECT_NEAR(measured_hz * 1500 / reference_hz, 1000, 1000 * 0.1e-6);
  ASSERT_TRUE(input->HasLevel());
  ASSERT_TRUE(input->Level(from, to, &level_dbfs, &snr_db));
  EXPECT_NEAR(level_dbfs, 20 * std::log10(0.3), 0.5);
  input.reset();
  unsetenv("SDL_AUDIODRIVER");
}

// --calibrate HZ@N takes the clock's error from the reference on channel N,
// whatever the other channel carries.
TEST_F(ReferenceTest, CalibrateFromAReferenceOnItsOwnChannel) {
  const Samples other = signals::Samples({.seconds = 4.4, .hz = 700, .dbfs = -12});
  const Samples reference = signals::Samples({.seconds = 4.4, .hz = 1000 * (1 + 50e-6), .dbfs = -12});
  ASSERT_TRUE(WriteChannels(dir.path() + "/pair.wav", {other, reference}));
  std::string out, err;
  ASSERT_EQ(fixture::RunExecutable("--input wav:pair.wav --clock virtual --calibrate 1000@2 --calibrate-for 4s", &out,
                                   &err),
            0)
      << err;
  EXPECT_NE(out.find("PC clock error: +50.00 ppm"), std::string::npos) << out;
}

// Calibration takes only the tone stated: one further off than any clock
// can be is refused (status 1, naming what was measured, no values given
// out); beside another tone in one channel, --reference HZ gives it the
// reference's own readings.
TEST_F(ReferenceTest, CalibrationTakesOnlyTheToneStated) {
  const Samples pair = Mix({{.seconds = 4.4, .hz = 1234.5, .dbfs = -9},
                            {.seconds = 4.4, .hz = 1000 * (1 + 30e-6), .dbfs = -12, .bits = 0}});
  ASSERT_TRUE(WriteChannels(dir.path() + "/pair.wav", {pair}));
  struct Case {
    const char* name;
    std::string args;
    int status;
    const char* out;   // on standard output, "" for nothing
    const char* err;   // on standard error, "" for anything
  } cases[] = {
      {"a tone 23 % away", "--input tone:1234.5 --calibrate 1000", 1, "",
       "zentrolo: the tone measured 1234.500000 Hz, +23.45 % from the 1000 Hz stated: no clock is off by more than 1 %"},
      {"a tone 1.1 % low", "--input tone:989 --calibrate 1000", 1, "", "-1.10 % from the 1000 Hz stated"},
      {"a tone 0.99 % high is a clock that far off", "--input tone:1009.9 --calibrate 1000", 0,
       "PC clock error: +9900.00 ppm", ""},
      {"the strongest tone is not the reference", "--input wav:pair.wav --calibrate 1000", 1, "",
       "the tone measured 1234.4"},
      {"--reference: the reference's own readings", "--input wav:pair.wav --calibrate 1000 --reference 1000", 0,
       "PC clock error: +30.0", ""},
      {"--reference at another frequency", "--input wav:pair.wav --calibrate 1000 --reference 1200", 2, "",
       "--calibrate HZ with --reference HZ calibrates on the reference: give both the same HZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    EXPECT_EQ(fixture::RunExecutable(c.args + " --clock virtual --calibrate-for 4s", &out, &err), c.status) << err;
    if (*c.out) {
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("line 14"), std::string::npos) << "no values given out: " << out;
    }
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
}

// How the presenters show a deviation: ppm, and ppb below 1 ppm; and the
// clock's error, which way it runs.
TEST(ReferenceTexts, DeviationInPartsPerMillionOrBillion) {
  struct Case {
    double hz, ppm;
    const char* text;
  } cases[] = {
      {3, 3000, "deviation +3.0000 Hz +3000.00 ppm"},
      {-0.0015, -1.5, "deviation -0.0015 Hz -1.50 ppm"},
      {0.0000421, 0.0421, "deviation +0.0000 Hz +42.1 ppb"},
      {0, 0, "deviation +0.0000 Hz +0.0 ppb"},
  };
  for (const auto& c : cases) {
    ReadingSnapshot r;
    r.has_deviation = true;
    r.deviation_hz = c.hz;
    r.deviation_ppm = c.ppm;
    EXPECT_EQ(DeviationText(r), c.text);
  }
  struct Clock {
    double ppm;
    const char* text;
  } clocks[] = {{50, "clock error +50.00 ppm (runs slow)"},
                {-0.5, "clock error -0.50 ppm (runs fast)"},
                {0.001, "clock error +0.00 ppm"}};
  for (const auto& c : clocks) {
    ReadingSnapshot r;
    r.has_corrected = true;
    r.clock_ppm = c.ppm;
    EXPECT_EQ(ClockErrorText(r), c.text);
  }
}

}  // namespace
