// The real inputs: audio files end to end under the virtual clock, a serial
// port's ioctls through fakes, the error paths on a pseudo-terminal and on
// /dev/null, the port-I/O address filter and capture through SDL's disk
// audio driver. No real serial device, port or sound card is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/audio_source.h"
#include "host/comparator.h"
#include "host/port_io.h"
#include "host/real_sources.h"
#include "host/tty_source.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

using testing::HasSubstr;

constexpr double kPi = 3.141592653589793;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// ---- audio files ----------------------------------------------------------

// A sine whose phase puts the automatic threshold (a quarter of the peak)
// at the start of each cycle: its DSR edges fall where tone:HZ has them.
void WriteTone(const std::string& path, int format, double hz, double amplitude, double seconds) {
  const int rate = 44100;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const double phase = std::asin(0.25);
  std::vector<float> frames;
  for (int n = 0; n < seconds * rate; ++n) {
    frames.push_back(static_cast<float>(amplitude * std::sin(2 * kPi * hz * n / rate + phase)));
    frames.push_back(0.5f);
  }
  sf_writef_float(file, frames.data(), frames.size() / 2);
  sf_close(file);
}

std::vector<double> FullGateCounts(const fixture::RunResult& result) {
  std::vector<double> counts;
  for (const auto& row : result.rows)
    if (row.view == "main") counts.push_back(row.count);
  if (!counts.empty()) counts.pop_back();  // the one-poll gate that read ESC
  if (!counts.empty()) counts.erase(counts.begin());  // the comparator settling
  return counts;
}

class WavInputTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;
  void TearDown() override { ComparatorHysteresis = -1; }
};

TEST_F(WavInputTest, RecordingCountsExactlyAsTheSameToneDoes) {
  struct Case {
    const char* name;
    const char* file;
    int format;
    double hz, amplitude;
  } cases[] = {
      {"WAV at -6 dBFS", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1234, 0.5},
      {"FLAC at -20 dBFS", "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2500, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path() + "/" + c.file;
    WriteTone(path, c.format, c.hz, c.amplitude, 6);
    char tone[32];
    std::snprintf(tone, sizeof tone, "tone:%g", c.hz);
    auto recorded = fixture::RunProgram({.input = "wav:" + path, .run_for = "5s"});
    auto generated = fixture::RunProgram({.input = tone, .run_for = "5s"});
    EXPECT_EQ(recorded.status, 0);
    auto counts = FullGateCounts(recorded);
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(counts, FullGateCounts(generated));
    for (double count : counts) EXPECT_NEAR(count, c.hz * 10000.5 * 119 / 1193181.8, 1.5);
  }
}

// After its end the file is silence: DSR stays where it was and nothing counts.
TEST_F(WavInputTest, SilentAfterTheEndOfTheFile) {
  std::string path = dir.path() + "/short.wav";
  WriteTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000, 0.5, 1.5);
  auto result = fixture::RunProgram({.input = "wav:" + path, .run_for = "4s"});
  ASSERT_GE(result.rows.size(), 4u);
  EXPECT_GT(result.rows[0].count, 900);
  for (size_t i = 2; i < result.rows.size(); ++i) EXPECT_EQ(result.rows[i].count, 0) << result.rows[i].seconds;
}

TEST_F(WavInputTest, UnreadableFilesSayWhyAndWhatToTry) {
  dir.Write("notes.txt", "not a recording\n");
  for (std::string path : {dir.path() + "/missing.wav", dir.path() + "/notes.txt"}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(MakeWavSource(path, &error), nullptr);
    EXPECT_THAT(error, HasSubstr(path));
    EXPECT_THAT(error, HasSubstr("WAV, FLAC"));
  }
  std::string err;
  EXPECT_EQ(fixture::RunExecutable("--input wav:" + dir.path() + "/missing.wav --clock virtual --display none",
                                   nullptr, &err),
            2);
  EXPECT_THAT(err, HasSubstr("missing.wav"));
}

// ---- serial tty through fakes ---------------------------------------------

struct FakeTty {
  int tiocm = 0;
  serial_icounter_struct counts{};
  bool has_counters = true;
  bool usb = false;
  int open_errno = 0;
  int fail_reads_after = -1;
  int reads = 0;
  std::vector<std::string> opened;
  std::vector<std::pair<int, int>> set_calls;
};
FakeTty Fake;

constexpr int kFakeFd = 42;

const TtyOps kFakeTty{
    [](const char* path) {
      Fake.opened.push_back(path);
      if (Fake.open_errno) errno = Fake.open_errno;
      return Fake.open_errno ? -1 : kFakeFd;
    },
    [](int) { return 0; },
    [](int, int* tiocm) {
      if (Fake.fail_reads_after >= 0 && Fake.reads++ >= Fake.fail_reads_after) {
        errno = EIO;
        return -1;
      }
      *tiocm = Fake.tiocm;
      return 0;
    },
    [](int, serial_icounter_struct* counts) {
      if (!Fake.has_counters) {
        errno = ENOTTY;
        return -1;
      }
      *counts = Fake.counts;
      return 0;
    },
    [](int, int on, int off) {
      Fake.set_calls.emplace_back(on, off);
      return 0;
    },
    [](int) { return 1; },
    [](const char*) { return Fake.usb; },
};

class TtyInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake = FakeTty{};
    Tty = kFakeTty;
    fixture::FreshMachine();
  }
  void TearDown() override { Tty = kLinuxTty; }

  // Opens the fake device, wires it to COM1 and returns what open printed.
  std::string Plug() {
    testing::internal::CaptureStderr();
    std::string error;
    const pc::LineSource* source = MakeTtySource("/dev/fake", &error);
    EXPECT_NE(source, nullptr) << error;
    pc::SetHamCommSource(source);
    EXPECT_TRUE(pc::PlugHamComm(0x3F8));
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(TtyInputTest, ModemLinesAndTheirCountersMakeTheStatusByte) {
  struct Step {
    int tiocm;
    int dsr_count, cts_count;
    uint8_t with_counters, comparing_reads;
  } steps[] = {
      {TIOCM_DSR, 1, 0, 0x22, 0x22},                                  // DSR rises
      {TIOCM_DSR, 1, 0, 0x20, 0x20},                                  // steady
      {TIOCM_DSR, 3, 0, 0x22, 0x20},                                  // off and on again between reads
      {0, 4, 0, 0x02, 0x02},                                          // DSR falls: one count
      {TIOCM_CTS, 4, 1, 0x11, 0x11},                                  // CTS
      {TIOCM_CTS | TIOCM_RNG | TIOCM_CAR | TIOCM_DSR, 5, 1, 0xF2, 0xFA},
      {TIOCM_RNG, 6, 2, 0x43, 0x4B},                                  // TERI only on RI's fall
      {0, 6, 2, 0x0C, 0x0C},
  };
  for (bool counters : {true, false}) {
    SCOPED_TRACE(counters ? "interrupt counters" : "comparing reads");
    SetUp();
    Fake.has_counters = counters;
    std::string said = Plug();
    EXPECT_EQ(Occurrences(said, "\n"), 1u) << said;
    EXPECT_THAT(said, HasSubstr(counters ? "interrupt counters" : "comparing reads"));
    for (const auto& s : steps) {
      Fake.tiocm = s.tiocm;
      Fake.counts.dsr = s.dsr_count;
      Fake.counts.cts = s.cts_count;
      Fake.counts.rng = (s.tiocm & TIOCM_RNG) ? 1 : Fake.counts.rng;
      Fake.counts.dcd = (s.tiocm & TIOCM_CAR) ? 1 : Fake.counts.dcd;
      uint8_t status = pc::Inb(0x3FE);
      uint8_t expected = counters ? s.with_counters : s.comparing_reads;
      EXPECT_EQ(status, expected) << std::hex << "tiocm " << s.tiocm << " status " << int(status);
    }
  }
}
