// The real inputs: audio files end to end under the virtual clock, a serial
// port's ioctls through fakes, the error paths on a pseudo-terminal and on
// /dev/null, the port-I/O address filter and capture through SDL's disk
// audio driver. No real serial device, port or sound card is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host/inputs/audio_source.h"
#include "host/signal/comparator.h"
#include "host/inputs/port_io.h"
#include "host/inputs/real_sources.h"
#include "host/inputs/stalls.h"
#include "host/inputs/tty_source.h"
#include "host/readings/readings.h"
#include "measure/hamcomm.h"
#include "pc/machine.h"
#include "records/view_report.h"
#include "tests/support/fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;

testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "'" << part << "' is not in: " << text;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

fixture::RunResult RunWith(const std::string& input, const std::string& run_for) {
  fixture::RunSpec run_spec;
  run_spec.input = input;
  run_spec.run_for = run_for;
  return fixture::RunProgram(run_spec);
}

// ---- the --input text ------------------------------------------------------

// Each text names one kind, and the kind alone says whether samples are
// read and which clock the input runs on without --clock.
TEST(InputKinds, EachTextNamesOneKindAndItsClock) {
  struct Case {
    const char* text;
    InputKind kind;
    const char* argument;
    bool sampled;
    pc::ClockKind clock;
  } cases[] = {
      {"", InputKind::ConfiguredPort, "", false, pc::ClockKind::Real},
      {"none", InputKind::None, "", false, pc::ClockKind::Paced},
      {"demo", InputKind::Demo, "", false, pc::ClockKind::Paced},
      {"tone:1000", InputKind::Tone, "1000", false, pc::ClockKind::Paced},
      {"tone:", InputKind::Tone, "", false, pc::ClockKind::Paced},
      {"sweep:400:3000:20", InputKind::Sweep, "400:3000:20", false, pc::ClockKind::Paced},
      {"wav:a:b.wav", InputKind::Wav, "a:b.wav", true, pc::ClockKind::Paced},
      {"audio", InputKind::Audio, "", true, pc::ClockKind::Paced},
      {"audio:hw:1", InputKind::Audio, "hw:1", true, pc::ClockKind::Paced},
      {"tty:/dev/ttyUSB0", InputKind::Tty, "/dev/ttyUSB0", false, pc::ClockKind::Real},
      {"port", InputKind::Port, "", false, pc::ClockKind::Real},
      {"tone", InputKind::Unknown, "", false, pc::ClockKind::Paced},
      {"audiox", InputKind::Unknown, "", false, pc::ClockKind::Paced},
      {"Demo", InputKind::Unknown, "", false, pc::ClockKind::Paced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InputSpec spec = ParseInput(c.text);
    EXPECT_EQ(spec.kind, c.kind);
    EXPECT_EQ(spec.text, c.text);
    EXPECT_EQ(spec.argument, c.argument);
    EXPECT_EQ(IsSampled(spec), c.sampled);
    EXPECT_EQ(DefaultClock(spec), c.clock);
  }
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
      {"WAV near the top of its band", "high.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 15000, 0.5},
  };
  // The recording polls at its own, coarser rate (four polls a sample); the
  // tone, polled at the same rate, counts the same.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path() + "/" + c.file;
    WriteTone(path, c.format, c.hz, c.amplitude, 6);
    char tone[32];
    std::snprintf(tone, sizeof tone, "tone:%g", c.hz);
    auto recorded = RunWith("wav:" + path, "5s");
    double polls_per_s = pc::Uart.status_reads.Get() / recorded.end_seconds;
    EXPECT_GT(polls_per_s, 3 * 44100);
    EXPECT_LT(polls_per_s, 5 * 44100);
    fixture::RunSpec same_polls{.input = tone, .run_for = "5s", .port_cost_ns = pc::Clock.port_cost_ns};
    auto generated = fixture::RunProgram(same_polls);
    EXPECT_EQ(recorded.status, 0);
    auto counts = FullGateCounts(recorded);
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(counts, FullGateCounts(generated));
    for (double count : counts) EXPECT_NEAR(count, c.hz * (fixture::kShippedFirstGate + 0.5) * 119 / 1193181.8, 1.5);
  }
}

// The file tells its end once it has read that far; after it, DSR stays
// where it was and nothing changes. Through either front end.
TEST_F(WavInputTest, SilentAfterItsEndWhichItTells) {
  std::string path = dir.path() + "/tone.wav";
  WriteTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000, 0.5, 12);
  for (SampleFrontEnd front_end : {SampleFrontEnd::Pitch, SampleFrontEnd::Comparator}) {
    SCOPED_TRACE(front_end == SampleFrontEnd::Pitch ? "pitch" : "comparator");
    InputOptions options;
    options.front_end = front_end;
    std::string error;
    auto input = MakeWavSource(path, options, &error);
    ASSERT_NE(input, nullptr) << error;
    EXPECT_EQ(input->EndNs(200'000'000), Input::kNoEnd) << "not read that far yet";
    EXPECT_EQ(input->EndNs(13'000'000'000), 12'000'000'000);
    const pc::LineSource* lines = input->Lines();
    EXPECT_NE(lines->changed_between(11'000'000'000, 11'010'000'000), 0) << "the tone";
    const uint8_t level = lines->lines_at(12'100'000'000);
    EXPECT_EQ(lines->changed_between(12'100'000'000, 20'000'000'000), 0);
    EXPECT_EQ(lines->lines_at(20'000'000'000), level);
  }
}

TEST_F(WavInputTest, UnreadableFilesSayWhyAndWhatToTry) {
  dir.Write("notes.txt", "not a recording\n");
  for (std::string path : {dir.path() + "/missing.wav", dir.path() + "/notes.txt"}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(MakeWavSource(path, {}, &error), nullptr);
    EXPECT_TRUE(Contains(error, path));
    EXPECT_TRUE(Contains(error, "WAV, FLAC"));
  }
  std::string err;
  EXPECT_EQ(fixture::RunExecutable("--input wav:" + dir.path() + "/missing.wav --clock virtual --display none",
                                   nullptr, &err),
            2);
  EXPECT_TRUE(Contains(err, "missing.wav"));
}

// ---- serial tty through fakes ---------------------------------------------

struct FakeTty {
  int tiocm = 0;
  serial_icounter_struct counts{};
  bool has_counters = true;
  bool usb = false;
  bool lines_ignored = false;
  int open_errno = 0;
  int fail_reads_after = -1;
  int reads = 0;
  std::vector<std::string> opened;
  std::vector<std::pair<int, int>> set_calls;
  termios settings = [] {
    termios found{};
    found.c_iflag = IGNBRK;
    found.c_cflag = CS8 | CREAD | HUPCL;
    return found;
  }();
  std::string events;  // "set " and "close " in the order they came
};
FakeTty Fake;

constexpr int kFakeFd = 42;

const TtyOps kFakeTty{
    [](const char* path) {
      Fake.opened.push_back(path);
      if (Fake.open_errno) errno = Fake.open_errno;
      return Fake.open_errno ? -1 : kFakeFd;
    },
    [](int) {
      Fake.events += "close ";
      return 0;
    },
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
    [](int) { return Fake.lines_ignored; },
    [](const char*) { return Fake.usb; },
    [](int, termios* settings) {
      *settings = Fake.settings;
      return 0;
    },
    [](int, const termios* settings) {
      Fake.events += "set ";
      Fake.settings = *settings;
      return 0;
    },
};

class TtyInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake = FakeTty{};
    fixture::FreshMachine();
  }
  void TearDown() override { input.reset(); }

  // Opens the fake device, wires it to COM1 and returns what open printed.
  std::string Plug() {
    testing::internal::CaptureStderr();
    std::string error;
    input = MakeTtySource("/dev/fake", &kFakeTty, &error);
    EXPECT_NE(input, nullptr) << error;
    if (input) pc::SetHamCommSource(input->Lines());
    EXPECT_TRUE(pc::PlugHamComm(0x3F8));
    return testing::internal::GetCapturedStderr();
  }

  // No --input: the configured port, opened when it is plugged.
  void UseDefault() {
    input = MakeDefaultSource(&kFakeTty);
    pc::SetHamCommSource(input->Lines());
  }

  std::unique_ptr<Input> input;
};

TEST_F(TtyInputTest, ModemLinesAndTheirCountersMakeTheStatusByte) {
  constexpr int kAll = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR;
  struct Step {
    const char* what;
    int tiocm;
    uint32_t cts, dsr, rng, dcd;
    uint8_t with_counters, comparing_reads;
  } steps[] = {
      {"DSR rises", TIOCM_DSR, 0, 1, 0, 0, 0x22, 0x22},
      {"steady", TIOCM_DSR, 0, 1, 0, 0, 0x20, 0x20},
      {"off and on between reads", TIOCM_DSR, 0, 3, 0, 0, 0x22, 0x20},
      {"DSR falls", 0, 0, 4, 0, 0, 0x02, 0x02},
      {"CTS pulses twice", 0, 2, 4, 0, 0, 0x01, 0x00},
      {"all four rise", kAll, 3, 5, 0, 1, 0xFB, 0xFB},
      {"all but RI fall", TIOCM_RNG, 4, 6, 0, 2, 0x4B, 0x4B},
      {"RI falls", 0, 4, 6, 1, 2, 0x04, 0x04},
  };
  for (bool counters : {true, false}) {
    SCOPED_TRACE(counters ? "interrupt counters" : "comparing reads");
    SetUp();
    Fake.has_counters = counters;
    Plug();
    for (const auto& s : steps) {
      Fake.tiocm = s.tiocm;
      Fake.counts.cts = s.cts;
      Fake.counts.dsr = s.dsr;
      Fake.counts.rng = s.rng;
      Fake.counts.dcd = s.dcd;
      int status = pc::Inb(0x3FE);
      EXPECT_EQ(status, counters ? s.with_counters : s.comparing_reads) << s.what;
    }
  }
}

// After a long gap between two reads, the driver's DSR counter tells which
// gaps hid a fall: two changes from on (a fall and a rise) or three and
// more; not a rise and a fall from off, which the read shows. Without
// counters, or before they are seen to count, nothing can be told.
TEST_F(TtyInputTest, CountersTellWhichGapsHidAFall) {
  struct Step {
    const char* what;
    int tiocm;
    uint32_t dsr;
    int lost;                 // with counters
  } steps[] = {
      {"nothing counted yet", 0, 0, -1},          {"DSR rises", TIOCM_DSR, 1, 0},
      {"off and on between reads", TIOCM_DSR, 3, 1}, {"DSR falls", 0, 4, 0},
      {"on and off between reads", 0, 6, 0},     {"on, off and on", TIOCM_DSR, 9, 1},
  };
  for (bool counters : {true, false}) {
    SCOPED_TRACE(counters ? "interrupt counters" : "comparing reads");
    SetUp();
    Fake.has_counters = counters;
    Plug();
    ASSERT_NE(input, nullptr);
    for (const auto& s : steps) {
      Fake.tiocm = s.tiocm;
      Fake.counts.dsr = s.dsr;
      pc::Inb(0x3FE);
      EXPECT_EQ(input->FallsLost(0, pc::Now()), counters ? s.lost : -1) << s.what;
    }
  }
}

// DTR and RTS are off after the open and then follow the control register.
TEST_F(TtyInputTest, DtrFollowsTheControlRegister) {
  Plug();
  pc::Outb(0x3FC, pc::kMcrDtr);
  pc::Outb(0x3FC, pc::kMcrDtr | pc::kMcrRts);
  pc::Outb(0x3FC, 0);
  std::vector<std::pair<int, int>> expected{{0, TIOCM_DTR | TIOCM_RTS},
                                            {TIOCM_DTR, TIOCM_RTS},
                                            {TIOCM_DTR | TIOCM_RTS, 0},
                                            {0, TIOCM_DTR | TIOCM_RTS}};
  EXPECT_EQ(Fake.set_calls, expected);
}

TEST_F(TtyInputTest, StartLinesSayHowChangesAreSeen) {
  struct Case {
    const char* name;
    bool counters, lines_ignored, usb;
    const char* said;
    size_t lines;
  } cases[] = {
      {"16550 taking modem interrupts", true, false, false, "from the driver's interrupt counters", 1},
      {"no counters", false, false, false, "from comparing reads", 1},
      {"16550 with clocal on", true, true, false, "-clocal", 1},
      {"USB adapter", true, true, true, "USB serial adapter", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Fake.has_counters = c.counters;
    Fake.lines_ignored = c.lines_ignored;
    Fake.usb = c.usb;
    std::string said = Plug();
    EXPECT_TRUE(Contains(said, c.said));
    EXPECT_EQ(Occurrences(said, "\n"), c.lines) << said;
  }
}

// An adapter pulled out: one warning, then the port is an empty bus.
TEST_F(TtyInputTest, PortThatFailsDuringTheRunBecomesAnEmptyBus) {
  Plug();
  Fake.tiocm = TIOCM_DSR;
  Fake.fail_reads_after = Fake.reads + 3;
  testing::internal::CaptureStderr();
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(pc::Inb(0x3FE));
  pc::Outb(0x3FC, pc::kMcrDtr);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(statuses[0], 0x22);
  EXPECT_EQ(statuses[1], 0x20);
  EXPECT_EQ(statuses[2] & pc::kMsrDdsr, 0);
  EXPECT_EQ(statuses[3], 0xFF);
  EXPECT_EQ(statuses[4], 0xFF);
  EXPECT_EQ(Occurrences(said, "empty bus"), 1u) << said;
  EXPECT_TRUE(Contains(said, "/dev/fake"));
  EXPECT_EQ(Fake.set_calls.size(), 1u);
  EXPECT_TRUE(Contains(input->Trouble(), "/dev/fake: ")) << input->Trouble();
  EXPECT_TRUE(Contains(input->Trouble(), "plug it in")) << input->Trouble();
}

// Linux drops DTR when the port closes with hupcl set: NOHAMOFF clears it
// first, so the interface stays powered; otherwise the port's settings are
// left exactly as they were found.
TEST_F(TtyInputTest, EndOfTheRunKeepsDtrOnOnlyWithNohamoff) {
  struct Case {
    const char* tail;
    bool hupcl_found;
    bool dtr_left_on, hupcl_left;
    const char* events;
  } cases[] = {
      {"", true, false, true, "close "},
      {"NOHAMOFF", true, true, false, "set close "},
      {"NOHAMOFF", false, true, false, "close "},
      {"CLEAR1", true, false, true, "close "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tail) + (c.hupcl_found ? " hupcl" : " -hupcl"));
    SetUp();
    if (!c.hupcl_found) Fake.settings.c_cflag &= ~HUPCL;
    const termios found = Fake.settings;
    fixture::WorkDir dir;
    testing::internal::CaptureStderr();
    auto result =
        fixture::RunProgram(fixture::RunSpec{.input = "tty:/dev/fake", .run_for = "1s", .tail = c.tail, .tty = &kFakeTty});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, 0);
    ASSERT_FALSE(Fake.set_calls.empty());
    EXPECT_EQ((Fake.set_calls.back().first & TIOCM_DTR) != 0, c.dtr_left_on);
    EXPECT_EQ(Fake.events, c.events);
    EXPECT_EQ((Fake.settings.c_cflag & HUPCL) != 0, c.hupcl_left);
    EXPECT_EQ(Fake.settings.c_cflag | HUPCL, found.c_cflag | HUPCL) << "only hupcl may change";
    EXPECT_EQ(Fake.settings.c_iflag, found.c_iflag);
  }
}

TEST_F(TtyInputTest, OpenFailuresSayWhyAndWhatToTry) {
  struct Case {
    int error;
    const char* hint;
  } cases[] = {{EACCES, "dialout"}, {EIO, "no serial port hardware"}, {ENOENT, "/dev/ttyUSB0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    Fake.open_errno = c.error;
    std::string error;
    EXPECT_EQ(MakeTtySource("/dev/fake", &kFakeTty, &error), nullptr);
    EXPECT_TRUE(Contains(error, std::strerror(c.error)));
    EXPECT_TRUE(Contains(error, c.hint));
  }
}

// Without --input the configured COM port's tty is opened when the
// interface is wired to it.
TEST_F(TtyInputTest, DefaultInputOpensTheConfiguredComPortsTty) {
  struct Case {
    uint16_t base;
    const char* device;
  } cases[] = {{0x3F8, "/dev/ttyS0"}, {0x2F8, "/dev/ttyS1"}, {0x3E8, "/dev/ttyS2"}, {0x2E8, "/dev/ttyS3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    SetUp();
    UseDefault();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pc::PlugHamComm(c.base));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Fake.opened, std::vector<std::string>{c.device});
  }
}

// The window's strip and the line display say it too (a desktop user sees
// no stderr), as the input's trouble, until the port opens.
TEST_F(TtyInputTest, DefaultInputThatCannotOpenWarnsOnceAndTheRunGoesOn) {
  struct Case {
    const char* name;
    uint16_t base;
    int open_errno;
    const char* why;
    const char* trouble;
  } cases[] = {{"no tty for the base", 0x300, 0, "300h is not a standard COM port",
                "port 300h: no Linux tty for it: give --input tty:DEVICE"},
               {"open refused", 0x3F8, EACCES, "/dev/ttyS0",
                "/dev/ttyS0: Permission denied: add yourself to the dialout group"},
               {"held by another program", 0x3F8, EBUSY, "/dev/ttyS0",
                "/dev/ttyS0: Device or resource busy: another program holds the port"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Fake.open_errno = c.open_errno;
    UseDefault();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pc::PlugHamComm(c.base));
    EXPECT_FALSE(pc::PlugHamComm(c.base));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(said, "\n"), 1u) << said;
    EXPECT_TRUE(Contains(said, c.why));
    EXPECT_TRUE(Contains(said, "--input demo"));
    EXPECT_EQ(pc::Inb(c.base + pc::kUartMsr), 0xFF);
    EXPECT_EQ(input->Trouble(), c.trouble);
  }
  SetUp();
  UseDefault();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(pc::PlugHamComm(0x3F8));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(input->Trouble(), "") << "a port that opens troubles nothing";
  fixture::WorkDir dir;
  Fake.open_errno = ENOENT;
  testing::internal::CaptureStderr();
  auto result = fixture::RunProgram(fixture::RunSpec{.input = "", .run_for = "3s", .tty = &kFakeTty});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status, 0);
  ASSERT_GE(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0].reading, " 0 Hz");
}

// ---- real descriptors that are not serial ports ---------------------------

TEST(TtyErrorPaths, NonSerialDevicesAreRefusedClearly) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {{ptsname(master), "pseudo-terminal"},
               {"/dev/null", "not a terminal device"},
               {"/nonexistent/ttyX", std::strerror(ENOENT)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(MakeTtySource(c.path, nullptr, &error), nullptr);
    EXPECT_TRUE(Contains(error, c.path));
    EXPECT_TRUE(Contains(error, c.why));
  }
  close(master);
  std::string err;
  EXPECT_EQ(fixture::RunExecutable("--input tty:/dev/null --display none", nullptr, &err), 2);
  EXPECT_TRUE(Contains(err, "not a serial port"));
}

// The settings calls on a real terminal device: a pseudo-terminal stands in
// for the serial port, with its modem-line ioctls faked.
TEST(TtyOnAPseudoTerminal, NohamoffClearsHupclAndOtherwiseNothingChanges) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  TtyOps ops = kLinuxTty;
  ops.get_lines = [](int, int* tiocm) { return *tiocm = 0; };
  ops.get_counts = [](int, serial_icounter_struct*) { return errno = ENOTTY, -1; };
  ops.set_lines = [](int, int, int) { return 0; };
  ops.is_usb = [](const char*) { return false; };
  for (const char* tail : {"", "NOHAMOFF"}) {
    SCOPED_TRACE(tail);
    termios found{};
    ASSERT_EQ(tcgetattr(master, &found), 0);
    found.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(master, TCSANOW, &found), 0);
    fixture::WorkDir dir;
    testing::internal::CaptureStderr();
    auto result = fixture::RunProgram(
        fixture::RunSpec{.input = "tty:" + slave, .run_for = "1s", .tail = tail, .tty = &ops});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, 0);
    termios left{};
    ASSERT_EQ(tcgetattr(master, &left), 0);
    EXPECT_EQ(left.c_cflag, *tail ? found.c_cflag & ~HUPCL : found.c_cflag);
    EXPECT_EQ(left.c_iflag, found.c_iflag);
    EXPECT_EQ(left.c_lflag, found.c_lflag);
  }
  close(master);
}

// ---- direct port I/O through fakes ----------------------------------------

struct FakePortIo {
  bool permitted = true;
  std::vector<unsigned long> permissions;
  std::vector<uint16_t> reads;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};
FakePortIo FakePorts;

const PortIoOps kFakePortIo{
    [](unsigned long first, unsigned long, int) {
      FakePorts.permissions.push_back(first);
      if (!FakePorts.permitted) errno = EPERM;
      return FakePorts.permitted ? 0 : -1;
    },
    [](uint16_t port) {
      FakePorts.reads.push_back(port);
      return uint8_t{0x30};
    },
    [](uint16_t port, uint8_t value) { FakePorts.writes.emplace_back(port, value); },
};

class PortInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePorts = FakePortIo{};
    fixture::FreshMachine();
  }
};

// The real chip tells nothing of the changes it merged: on the real clock a
// gap between two status reads longer than half a period of what the gate
// counted marks it.
TEST_F(PortInputTest, AStatusReadAfterALongGapMarksTheGate) {
  std::string error;
  std::unique_ptr<Input> input = MakePortSource(&kFakePortIo, &error);
  ASSERT_NE(input, nullptr) << error;
  pc::ClockUseReal();
  ClockWatch watch;
  watch.Watch(input.get());
  pc::SetHamCommSource(input->Lines());
  EXPECT_FALSE(pc::PlugHamComm(0x3F8));
  PublishView(ProgramView::Counter);
  pc::Inb(0x3FE);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  pc::Inb(0x3FE);
  GateRecord gate;
  gate.timing = EdgeTiming{0, 0, 999};
  EXPECT_EQ(watch.Word(gate, 0, 1'000'000'000), GateWord::Interrupted);
  EXPECT_NE(std::string(watch.Why()).find("longer than half a period"), std::string::npos) << watch.Why();
}

TEST_F(PortInputTest, OnlyTheStandardComPortsReachTheHardware) {
  struct Case {
    const char* name;
    uint16_t plugged;
    uint16_t port;
    bool hardware;
  } cases[] = {
      {"COM1 status", 0x3F8, 0x3FE, true},
      {"COM2 status", 0x2F8, 0x2FE, true},
      {"COM4 control", 0x2E8, 0x2EC, true},
      {"a TEST address on COM3", 0x3F8, 0x3EE, true},
      {"a nonstandard base", 0x300, 0x306, false},
      {"a base inside COM1's registers", 0x3F9, 0x3FF, false},
      {"just above COM1", 0x3F8, 0x406, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::string error;
    std::unique_ptr<Input> input = MakePortSource(&kFakePortIo, &error);
    ASSERT_NE(input, nullptr) << error;
    pc::SetHamCommSource(input->Lines());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pc::PlugHamComm(c.plugged));
    uint8_t value = pc::Inb(c.port);
    pc::Outb(c.port, 0x01);
    pc::Inb(c.port);
    std::string said = testing::internal::GetCapturedStderr();
    if (c.hardware) {
      EXPECT_EQ(value, 0x30);
      EXPECT_EQ(FakePorts.reads, (std::vector<uint16_t>{c.port, c.port}));
      EXPECT_EQ(FakePorts.writes.size(), 1u);
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(value, 0xFF);
      EXPECT_TRUE(FakePorts.reads.empty());
      EXPECT_TRUE(FakePorts.writes.empty());
      EXPECT_EQ(Occurrences(said, "\n"), 1u) << said;
      EXPECT_TRUE(Contains(said, "never reaches the hardware"));
    }
  }
}

TEST_F(PortInputTest, TimerAndInterruptControllerStayVirtual) {
  std::string error;
  std::unique_ptr<Input> input = MakePortSource(&kFakePortIo, &error);
  ASSERT_NE(input, nullptr) << error;
  pc::SetHamCommSource(input->Lines());
  testing::internal::CaptureStderr();
  pc::Inb(pc::kPitCommandPort);
  pc::Outb(pc::kPicCommandPort, pc::kPicEoi);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(FakePorts.reads.empty());
  EXPECT_TRUE(FakePorts.writes.empty());
}

TEST_F(PortInputTest, WithoutPermissionTheInputCannotStart) {
  FakePorts.permitted = false;
  std::string error;
  EXPECT_EQ(MakePortSource(&kFakePortIo, &error), nullptr);
  EXPECT_TRUE(Contains(error, "ioperm"));
  EXPECT_TRUE(Contains(error, "root"));
  EXPECT_TRUE(Contains(error, "--input tty:"));
}

// ---- sound-card capture through SDL's disk audio driver --------------------

class AudioInputTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "disk", 1); }
  void TearDown() override { input.reset(); }
  fixture::WorkDir dir{false};
  static constexpr int kRate = 48000;
  static constexpr double kSeconds = 1;

  // One second of a signal of time as raw samples for the disk driver.
  template <typename Signal>
  std::string WriteRaw(Signal signal) {
    std::vector<float> samples;
    for (int n = 0; n < kSeconds * kRate; ++n) samples.push_back(static_cast<float>(signal(double(n) / kRate)));
    std::string path = dir.path() + "/capture.raw";
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!file) return path;
    std::fwrite(samples.data(), sizeof(float), samples.size(), file);
    std::fclose(file);
    return path;
  }

  // Captures the whole file and plugs the source into a fresh machine.
  void CaptureAll(const std::string& path, SampleFrontEnd front_end) {
    fixture::FreshMachine();
    std::string error;
    InputOptions options;
    options.front_end = front_end;
    input = MakeAudioSource(path, options, &error);
    ASSERT_NE(input, nullptr) << error;
    ASSERT_EQ(CaptureRateHz(), kRate);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CapturedSamples() < kSeconds * kRate && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(CapturedSamples(), kSeconds * kRate);
    pc::SetHamCommSource(input->Lines());
    ASSERT_TRUE(pc::PlugHamComm(0x3F8));
  }

  std::unique_ptr<Input> input;
};

// The disk driver reads raw samples in the format asked for (32-bit float,
// mono) at the real-time pace of the sample rate. With either front end each
// falling edge keeps its time within the sample: a tone off the sample grid
// has periods exact to a fraction of a microsecond.
TEST_F(AudioInputTest, CapturedToneCountsOneEdgePerCycleAtItsOwnTime) {
  const double hz = 1234.5;
  std::string path = WriteRaw([&](double t) { return 0.3 * std::sin(2 * kPi * hz * t); });

  for (bool comparator : {false, true}) {
    SCOPED_TRACE(comparator ? "comparator" : "tracking front end");
    ASSERT_NO_FATAL_FAILURE(CaptureAll(path, comparator ? SampleFrontEnd::Comparator : SampleFrontEnd::Pitch));
    const int64_t delay = CaptureDelayNs();
    int before_delay = 0;
    std::vector<int64_t> falls;
    int64_t previous = 0;
    for (int64_t t = 2000; t < delay + 500'000'000; t += 2000) {
      uint8_t status = pc::UartStatus(t);
      if ((status & (pc::kMsrDsr | pc::kMsrDdsr)) == pc::kMsrDdsr) {
        if (t <= delay) ++before_delay;
        int64_t fell = AudioFallTime(previous, t);
        EXPECT_GT(fell, previous);
        EXPECT_LE(fell, t);
        falls.push_back(fell);
      } else {
        EXPECT_EQ(AudioFallTime(previous, t), -1) << t;
      }
      previous = t;
    }
    StopCapture();
    EXPECT_EQ(before_delay, 0);
    // One edge a cycle once the tone has begun (the tracker starts a few cycles in).
    auto after_onset = std::count_if(falls.begin(), falls.end(), [&](int64_t fell) { return fell > delay + 100'000'000; });
    ASSERT_NEAR(after_onset, hz * 0.4, 1);
    for (size_t i = 1; i < falls.size(); ++i) EXPECT_NEAR(falls[i] - falls[i - 1], 1e9 / hz, 500) << i;
    // Once the comparator's DC removal has settled (0.2 s), to a part in a million.
    auto first = std::find_if(falls.begin(), falls.end(), [&](int64_t fell) { return fell > delay + 200'000'000; });
    ASSERT_GT(falls.end() - first, 100);
    double reciprocal_hz = (falls.end() - first - 1) * 1e9 / (falls.back() - *first);
    EXPECT_NEAR(reciprocal_hz, hz, hz * 1e-6);
  }
}

// Capture goes through the tracking front end unless told otherwise: a tone
// with mains hum 3 dB under it reads the tone, where the plain comparator
// counts about two thirds of its cycles.
TEST_F(AudioInputTest, CaptureReadsTheToneBesideHumUnlessTheComparatorIsAsked) {
  std::string path = WriteRaw([](double t) { return 0.3 * std::sin(2 * kPi * 1000 * t) + 0.21 * std::sin(2 * kPi * 50 * t); });
  for (bool comparator : {false, true}) {
    SCOPED_TRACE(comparator ? "comparator" : "tracking front end");
    ASSERT_NO_FATAL_FAILURE(CaptureAll(path, comparator ? SampleFrontEnd::Comparator : SampleFrontEnd::Pitch));
    const int64_t from = CaptureDelayNs() + 300'000'000;
    int falls = 0;
    for (int64_t t = from; t < from + 500'000'000; t += 2000)
      falls += (pc::UartStatus(t) & (pc::kMsrDsr | pc::kMsrDdsr)) == pc::kMsrDdsr;
    StopCapture();
    if (comparator)
      EXPECT_LT(falls, 450);
    else
      EXPECT_NEAR(falls, 500, 1);
  }
}

TEST_F(AudioInputTest, DeviceThatCannotOpenSaysWhy) {
  std::string error;
  EXPECT_EQ(MakeAudioSource(dir.path() + "/no-such-file.raw", {}, &error), nullptr);
  EXPECT_TRUE(Contains(error, "cannot open the capture device"));
  EXPECT_TRUE(Contains(error, "--input wav:FILE"));
}

}  // namespace
