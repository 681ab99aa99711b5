// Whole runs with config.cfg and font.dat damaged the ways files get damaged:
// garbage, lost or foreign line ends, endless lines, NUL bytes, a missing
// file, a directory in its place, no permission to read. Each run stops with
// its report and status 1 before the interface is switched on, or goes on
// with the file read as the rules read it; none crashes or hangs. And audio
// files damaged: samples that are no numbers, a file cut short, a stream
// that cannot be decoded: the readings stay right where the file is whole,
// and where it is not, the gate says so.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "records/run_report.h"
#include "records/tick_timer.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

namespace fs = std::filesystem;

constexpr char kNotFound[] = "File not found\nHit any key to return to system\n";
constexpr char kPastEnd[] = "Input past end of file\nHit any key to return to system\n";
constexpr char kLine3[] = "Error in configuration file: line 3 must begin with ;\n";

std::string Shipped(const char* name) {
  fixture::WorkDir dir;
  return dir.Read(name);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The file with line n (from 1) replaced.
std::string WithLine(const std::string& file, int n, const std::string& line) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) start = file.find("\r\n", start) + 2;
  const size_t end = file.find("\r\n", start);
  return file.substr(0, start) + line + file.substr(end);
}

std::string LineOf(const std::string& file, int n) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) start = file.find("\r\n", start) + 2;
  return file.substr(start, file.find("\r\n", start) - start);
}

// Bytes of every value, the same on every run.
std::string Garbage(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 23);
  }
  return bytes;
}

enum class Kind { Content, Missing, Directory, Unreadable, Endless, Fifo };

struct BadFile {
  const char* name;
  Kind kind;
  std::function<std::string()> content = nullptr;
  // Empty: the run goes on and measures; else the report it stops with.
  const char* stop = "";
  // The counter screen shows exactly what the shipped file gives.
  bool same_screen = false;
};

std::string RowName(const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; }
void PrintTo(const BadFile& bad, std::ostream* out) { *out << bad.name; }

// The screen a second and a half into a run of a 1000 Hz tone: the first
// reading is drawn.
std::vector<uint8_t> screen_at_probe;
void KeepScreen() { screen_at_probe.assign(pc::Video.pixels, pc::Video.pixels + sizeof pc::Video.pixels); }

fixture::RunResult RunWith(const char* file_name, const BadFile& bad, const fixture::WorkDir& dir) {
  const std::string path = dir.path() + "/" + file_name;
  dir.Remove(file_name);
  switch (bad.kind) {
    case Kind::Content: dir.Write(file_name, bad.content()); break;
    case Kind::Missing: break;
    case Kind::Directory: fs::create_directory(path); break;
    case Kind::Unreadable:
      dir.Write(file_name, Shipped(file_name));
      fs::permissions(path, fs::perms::none);
      break;
    case Kind::Endless: fs::create_symlink("/dev/zero", path); break;
    case Kind::Fifo: EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); break;
  }
  screen_at_probe.clear();
  fixture::RunSpec run_spec;
  // ESC every 100 ms from then on ends the stop report's wait for a key.
  run_spec.run_for = *bad.stop ? "1ms" : "2s";
  run_spec.probes = {{"1.5s", KeepScreen}};
  return fixture::RunProgram(run_spec);
}

const std::vector<uint8_t>& ShippedScreen() {
  static const std::vector<uint8_t> screen = [] {
    fixture::WorkDir dir;
    fixture::RunSpec run_spec;
    run_spec.run_for = "2s";
    run_spec.probes = {{"1.5s", KeepScreen}};
    fixture::RunProgram(run_spec);
    return screen_at_probe;
  }();
  return screen;
}

// The stop the host is told of, for the report on the screen.
StopReason ReasonOf(const std::string& stop) {
  if (stop == kNotFound) return StopReason::FileNotFound;
  if (stop == kPastEnd) return StopReason::PastEndOfFile;
  return stop == kLine3 ? StopReason::ConfigLine : StopReason::ShutDown;
}

void ExpectOutcome(const BadFile& bad, const fixture::RunResult& result) {
  EXPECT_EQ(TickTimer.installed, 0) << "the timer is removed on every way out";
  EXPECT_EQ(pc::Uart.mcr, 0) << "the interface is off at the end";
  EXPECT_EQ(RunReport.Stop, ReasonOf(bad.stop)) << "the stop the host is told of";
  EXPECT_EQ(RunReport.Measuring, !*bad.stop);
  if (*bad.stop) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.screen_text, bad.stop);
    EXPECT_EQ(RunReport.StopText + "\n", result.screen_text.substr(0, RunReport.StopText.size() + 1));
    EXPECT_TRUE(result.rows.empty());
    EXPECT_FALSE(pc::Uart.attached) << "a stop comes before the interface is wired and switched on";
    return;
  }
  EXPECT_EQ(result.status, 0);
  ASSERT_FALSE(result.rows.empty());
  EXPECT_EQ(result.rows.front().reading.substr(result.rows.front().reading.size() - 3), " Hz");
  if (bad.same_screen) {
    const std::vector<uint8_t>& shipped = ShippedScreen();
    ASSERT_FALSE(shipped.empty());
    EXPECT_NE(std::count(shipped.begin(), shipped.end(), 14), 0) << "the reading is drawn in Forecolor 14";
    EXPECT_TRUE(screen_at_probe == shipped) << "the screen differs from the shipped file's";
  }
}

// ---- config.cfg --------------------------------------------------------------

class BadConfig : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadConfig, StopsWithItsReportOrReadsByTheRules) {
  if (GetParam().kind == Kind::Unreadable && geteuid() == 0)
    GTEST_SKIP() << "root reads a file without read permission";
  fixture::WorkDir dir;
  fixture::RunResult result = RunWith("config.cfg", GetParam(), dir);
  ExpectOutcome(GetParam(), result);
}

// LF-only and CR-only line ends are taken as line ends.
INSTANTIATE_TEST_SUITE_P(
    Files, BadConfig,
    ::testing::Values(
        BadFile{"BinaryGarbage", Kind::Content, [] { return Garbage(8192); }, kLine3},
        BadFile{"NoLineEnds", Kind::Content, [] { return std::string(100000, 'x'); }, kPastEnd},
        BadFile{"LineFeedsOnly", Kind::Content, [] { return Replace(Shipped("config.cfg"), "\r\n", "\n"); }, "",
                true},
        BadFile{"CarriageReturnsOnly", Kind::Content, [] { return Replace(Shipped("config.cfg"), "\r\n", "\r"); },
                "", true},
        BadFile{"LineOf100000Characters", Kind::Content,
                [] { return WithLine(Shipped("config.cfg"), 1, std::string(100000, 'c')); }, "", true},
        BadFile{"NulBytesInTheFreeText", Kind::Content,
                [] { return WithLine(Shipped("config.cfg"), 7, std::string(300, '\0')); }, "", true},
        BadFile{"OnlyNulBytes", Kind::Content, [] { return std::string(5000, '\0'); }, kPastEnd},
        BadFile{"Missing", Kind::Missing, nullptr, kNotFound},
        BadFile{"DirectoryInItsPlace", Kind::Directory, nullptr, kNotFound},
        // Opening a pipe nobody writes to would wait for ever.
        BadFile{"PipeInItsPlace", Kind::Fifo, nullptr, kNotFound},
        BadFile{"LinkToDevZero", Kind::Endless, nullptr, kNotFound},
        BadFile{"NoReadPermission", Kind::Unreadable, nullptr, kNotFound}),
    RowName);

// ---- font.dat ----------------------------------------------------------------

class BadFont : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFont, StopsWithItsReportOrReadsByTheRules) {
  if (GetParam().kind == Kind::Unreadable && geteuid() == 0)
    GTEST_SKIP() << "root reads a file without read permission";
  fixture::WorkDir dir;
  fixture::RunResult result = RunWith("font.dat", GetParam(), dir);
  ExpectOutcome(GetParam(), result);
}

// Line 17 holds the glyph of "0", which the first reading of 1000 Hz draws:
// what follows its 56 cells is never drawn.
constexpr int kZeroLine = '0' - 31;

INSTANTIATE_TEST_SUITE_P(
    Files, BadFont,
    ::testing::Values(
        // A DOS text file ends at its first 1Ah byte, which garbage holds early.
        BadFile{"BinaryGarbage", Kind::Content, [] { return Garbage(65536); }, kPastEnd},
        BadFile{"NoLineEnds", Kind::Content, [] { return std::string(100000, '\xDB'); }, kPastEnd},
        BadFile{"LineFeedsOnly", Kind::Content, [] { return Replace(Shipped("font.dat"), "\r\n", "\n"); }, "",
                true},
        BadFile{"CarriageReturnsOnly", Kind::Content, [] { return Replace(Shipped("font.dat"), "\r\n", "\r"); },
                "", true},
        BadFile{"LineOf100000Characters", Kind::Content,
                [] {
                  const std::string font = Shipped("font.dat");
                  return WithLine(font, kZeroLine, LineOf(font, kZeroLine) + std::string(100000, '\xDB'));
                },
                "", true},
        BadFile{"NulBytes", Kind::Content,
                [] {
                  const std::string font = Shipped("font.dat");
                  return WithLine(WithLine(font, kZeroLine, LineOf(font, kZeroLine) + std::string(40, '\0')), 200,
                                  std::string(56, '\0'));
                },
                "", true},
        BadFile{"Missing", Kind::Missing, nullptr, kNotFound},
        BadFile{"DirectoryInItsPlace", Kind::Directory, nullptr, kNotFound},
        BadFile{"PipeInItsPlace", Kind::Fifo, nullptr, kNotFound},
        BadFile{"NoReadPermission", Kind::Unreadable, nullptr, kNotFound},
        // A device is no font, as it is no configuration: the same stop as a
        // folder in its place.
        BadFile{"LinkToDevZero", Kind::Endless, nullptr, kNotFound}),
    RowName);

// ---- names in another case ---------------------------------------------------

// Files copied from a DOS disk keep upper-case names: a data file is found in
// any case when its exact name is missing; the exact name comes first.
TEST(DataFileNames, FoundInAnyCaseWhenTheExactNameIsMissing) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // name, shipped file or "" for garbage
    const char* stop;
  } cases[] = {
      {"upper case", {{"CONFIG.CFG", "config.cfg"}, {"FONT.DAT", "font.dat"}}, ""},
      {"mixed case", {{"Config.Cfg", "config.cfg"}, {"Font.dat", "font.dat"}}, ""},
      {"exact name first", {{"config.cfg", ""}, {"CONFIG.CFG", "config.cfg"}, {"font.dat", "font.dat"}}, kLine3},
      {"another name", {{"CONFIG.CF", "config.cfg"}, {"font.dat", "font.dat"}}, kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir(false);
    for (const auto& [name, from] : c.files) dir.Write(name, *from ? Shipped(from) : Garbage(8192));
    fixture::RunSpec run_spec;
    run_spec.run_for = *c.stop ? "1ms" : "2s";
    ExpectOutcome(BadFile{c.name, Kind::Content, nullptr, c.stop}, fixture::RunProgram(run_spec));
  }
}

// --init would hide a DOS user's CONFIG.CFG behind a new config.cfg.
TEST(DataFileNames, InitLeavesOutAFileThatIsThereInAnyCase) {
  fixture::WorkDir dir(false);
  dir.Write("CONFIG.CFG", "the user's own\r\n");
  std::string out;
  ASSERT_EQ(fixture::RunExecutable("--init", &out, nullptr), 0);
  EXPECT_NE(out.find("CONFIG.CFG is here already"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir.path() + "/config.cfg"));
  EXPECT_TRUE(dir.Exists("font.dat"));
}

// One rule for --init as for a run: a link to nothing in config.cfg's place
// is no file that is "here already", and it is left as it is.
TEST(DataFileNames, InitSaysWhatIsWrongWithALinkToNothing) {
  fixture::WorkDir dir(false);
  fs::create_symlink("gone.cfg", dir.path() + "/config.cfg");
  std::string out, err;
  EXPECT_EQ(fixture::RunExecutable("--init", &out, &err), 1);
  EXPECT_NE(err.find("config.cfg is here but is a symbolic link to 'gone.cfg', which is not there"), std::string::npos)
      << err;
  EXPECT_EQ(out.find("here already"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() + "/config.cfg")));
  EXPECT_TRUE(dir.Exists("font.dat"));
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 1s", &out, &err), 1);
  EXPECT_NE(err.find("config.cfg in " + dir.path() + " cannot be read: is a symbolic link to 'gone.cfg', which is not there"),
            std::string::npos)
      << err;
}

// Files the program writes keep their exact name: an older DEBUG.LOG is
// neither written nor replaced.
TEST(DataFileNames, TheReportIsWrittenUnderItsOwnName) {
  fixture::WorkDir dir;
  dir.Write("DEBUG.LOG", "older report\r\n");
  fixture::RunSpec run_spec;
  run_spec.run_for = "1s";
  run_spec.tail = "DEBUG";
  EXPECT_EQ(fixture::RunProgram(run_spec).status, 0);
  EXPECT_EQ(dir.Read("DEBUG.LOG"), "older report\r\n");
  EXPECT_TRUE(dir.Exists("Debug.log"));
}

// ---- damaged audio files -----------------------------------------------------

constexpr double kRate = 44100;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A 4 s recording of a 1000 Hz sine at -10 dBFS in the format given.
std::string WriteTone(const std::string& path, int format, const std::function<void(std::vector<float>&)>& spoil) {
  signals::Signal tone{.seconds = 4, .dbfs = -10, .bits = 0};
  std::vector<float> samples = signals::Samples(tone);
  if (spoil) spoil(samples);
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (!file) return path;
  EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return path;
}

void CutAt(const std::string& path, double fraction) {
  fs::resize_file(path, static_cast<uintmax_t>(static_cast<double>(fs::file_size(path)) * fraction));
}

// Bytes from a fraction of the file on overwritten, the same on every run.
void Scramble(const std::string& path, double fraction, size_t count) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string noise = Garbage(count);
  bytes.replace(static_cast<size_t>(bytes.size() * fraction), count, noise);
  std::ofstream(path, std::ios::binary) << bytes;
}

struct DamagedAudio {
  const char* name;
  std::function<std::string(const std::string& dir)> make;   // returns the file
  // The gates (by the second they end in) marked transient; the others ok.
  // The run ends after the last full gate before the samples stop. A part
  // said not decoded marks the gates that hold it.
  std::vector<int> transient;
  double samples_end_s;   // where the samples stop
  const char* said;       // once on standard error; "" for nothing about the file
};

TEST(DamagedAudio, NonNumbersAreMendedAndMarkedAndAnEarlyEndIsSaidWhereItIs) {
  const int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  const int kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  auto at = [](double seconds) { return static_cast<size_t>(seconds * kRate); };
  const std::vector<DamagedAudio> cases = {
      {"one NaN at 1.5 s", [&](const auto& d) {
         return WriteTone(d + "/nan.wav", kFloatWav, [&](auto& s) { s[at(1.5)] = NAN; });
       }, {2}, 4, ""},
      {"one infinity at 2.5 s", [&](const auto& d) {
         return WriteTone(d + "/inf.wav", kFloatWav, [&](auto& s) { s[at(2.5)] = -INFINITY; });
       }, {3}, 4, ""},
      {"a NaN every 1000 samples", [&](const auto& d) {
         return WriteTone(d + "/nans.wav", kFloatWav, [](auto& s) {
           for (size_t i = 0; i < s.size(); i += 1000) s[i] = NAN;
         });
       }, {1, 2, 3}, 4, ""},
      {"a WAV cut short: its header gives more", [&](const auto& d) {
         const std::string path = WriteTone(d + "/cut.wav", kFloatWav, nullptr);
         fs::resize_file(path, 44 + at(2.5) * 4);
         return path;
       }, {}, 2.5, "cut.wav' ends early, at 2.500 s: its header gives more data than the file holds"},
      {"a FLAC cut short", [&](const auto& d) {
         const std::string path = WriteTone(d + "/cut.flac", kFlac, nullptr);
         CutAt(path, 0.6);
         return path;
       }, {}, -1, "cut.flac' cannot be decoded from "},
      // The decoder gives silence for the frames it lost, and reads on.
      {"a FLAC with damaged data", [&](const auto& d) {
         const std::string path = WriteTone(d + "/bad.flac", kFlac, nullptr);
         Scramble(path, 0.5, 400);
         return path;
       }, {}, 4, "bad.flac' cannot be decoded at "},
      // libsndfile reads nothing of an Ogg stream without its end.
      {"an Ogg cut short", [&](const auto& d) {
         const std::string path = WriteTone(d + "/cut.ogg", kOgg, nullptr);
         CutAt(path, 0.5);
         return path;
       }, {}, 0, "cut.ogg' ends early, at 0.000 s: its stream stops without its end mark"},
  };
  for (const DamagedAudio& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir;
    const std::string path = c.make(dir.path());
    testing::internal::CaptureStderr();
    fixture::RunSpec run;
    run.input = "wav:" + path;
    run.run_for = "4.5s";
    fixture::RunResult result = fixture::RunProgram(run);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, 0);
    if (*c.said) {
      EXPECT_TRUE(Contains(err, c.said)) << err;
      EXPECT_EQ(err.find(c.said), err.rfind(c.said)) << "said once: " << err;
    }
    // Where the decoding stopped or failed, as said.
    double said_s = -1;
    if (*c.said && Contains(err, c.said)) said_s = std::atof(err.c_str() + err.find(c.said) + std::strlen(c.said));
    const double end_s = c.samples_end_s >= 0 ? c.samples_end_s : said_s;
    if (*c.said && (c.samples_end_s < 0 || c.samples_end_s > 3.9)) {
      EXPECT_GT(said_s, 0.5) << err;
      EXPECT_LT(said_s, 3.5) << err;
    }
    const double gate_s = 10026 * 119 / 1193181.8;
    ASSERT_FALSE(result.rows.empty());
    EXPECT_EQ(result.rows.back().gate, "key") << "the run ends through ESC";
    const double cycle_s = 1.000624;
    double last_full_s = 0;
    for (const fixture::LogRow& row : result.rows) {
      if (row.gate != "full") continue;
      SCOPED_TRACE(row.seconds);
      last_full_s = row.seconds;
      EXPECT_LE(row.seconds, end_s) << "no full gate runs past the samples";
      const bool damaged_part = c.samples_end_s > 3.9 && said_s > row.seconds - gate_s - 0.2 && said_s < row.seconds;
      if (damaged_part) {
        EXPECT_NE(row.quality, "ok");
        continue;
      }
      const bool marked = std::count(c.transient.begin(), c.transient.end(), static_cast<int>(row.seconds)) > 0;
      EXPECT_EQ(row.quality, marked ? "transient" : "ok");
      ASSERT_TRUE(row.has_hires);
      EXPECT_NEAR(row.hires_hz, 1000, 1000 * 1e-6) << "a mended sample leaves the reading right";
    }
    EXPECT_GT(last_full_s + cycle_s, end_s) << "the last gate that fits before the samples stop is read";
  }
}

// A damaged Ogg page is skipped where nobody can tell: what follows plays
// early, and every gate says so.
TEST(DamagedAudio, AnOggStreamWithAPartSkippedMarksEveryGate) {
  fixture::WorkDir dir;
  const std::string path = WriteTone(dir.path() + "/bad.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, nullptr);
  Scramble(path, 0.45, 200);
  testing::internal::CaptureStderr();
  fixture::RunSpec run;
  run.input = "wav:" + path;
  run.run_for = "4.5s";
  fixture::RunResult result = fixture::RunProgram(run);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(Contains(err, "bad.ogg' is damaged (libsndfile: Ogg : ")) << err;
  ASSERT_GE(result.rows.size(), 2u);
  for (const fixture::LogRow& row : result.rows) {
    if (row.gate == "full") {
      EXPECT_TRUE(row.quality == "transient" || row.quality == "no-signal") << row.seconds;
    }
  }
}

}  // namespace
