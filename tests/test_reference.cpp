// Measuring against a reference, in whole runs of generated recordings under
// the virtual clock: the channel read, the tone chosen, a reference tone
// that cancels the recording's clock error, and readings relative to a
// nominal frequency.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/presenters/reading_texts.h"
#include "host/inputs/real_sources.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

using signals::Signal;

// One signal per channel, interleaved into a float WAV file.
bool WriteChannels(const std::string& path, const std::vector<Signal>& channels) {
  std::vector<std::vector<float>> each;
  for (const Signal& s : channels) each.push_back(signals::Samples(s));
  SF_INFO info{};
  info.samplerate = static_cast<int>(channels[0].rate_hz);
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const size_t frames = each[0].size();
  std::vector<float> frame_samples(frames * channels.size());
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels.size(); ++c) frame_samples[i * channels.size() + c] = each[c][i];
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

  fixture::RunResult Play(const std::vector<Signal>& channels, fixture::RunSpec run) {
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
  const Signal silent{.seconds = 2.4, .dbfs = signals::kOff};
  const Signal right{.seconds = 2.4, .hz = 1000, .dbfs = -12};
  const Signal left{.seconds = 2.4, .hz = 700, .dbfs = -12};
  struct Case {
    const char* name;
    std::vector<Signal> channels;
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
  ASSERT_TRUE(WriteChannels(dir.path() + "/stereo.wav", {{.seconds = 0.5}, {.seconds = 0.5}}));
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"--input wav:stereo.wav --channel 3", "'stereo.wav' has 2 channels; --channel 3"},
      {"--input tone:1000 --channel 2", "--channel reads a channel of wav:FILE or audio[:DEVICE]"},
      {"--input wav:stereo.wav --channel 0", "--channel takes a number from 1 to 64, left, right or mix"},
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
// ppm; "first" takes the first full reading as the nominal.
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
    auto full = FullGates(Play({{.seconds = 3.4, .hz = 1003, .dbfs = -12}}, run));
    ASSERT_GE(full.size(), 2u);
    for (const auto& row : full) {
      double dev_hz = 0, dev_ppm = 0;
      ASSERT_TRUE(row.Number("dev_hz", &dev_hz) && row.Number("dev_ppm", &dev_ppm));
      EXPECT_NEAR(dev_hz, c.dev_hz, 1e-4);
      EXPECT_NEAR(dev_ppm, c.dev_hz / (c.first ? 1003 : 1000) * 1e6, 0.1);
    }
  }
}

// How the presenters show a deviation: ppm, and ppb below 1 ppm.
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
}

}  // namespace
