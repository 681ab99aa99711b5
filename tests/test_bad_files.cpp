// Whole runs with config.cfg and font.dat damaged the ways files get damaged:
// garbage, lost or foreign line ends, endless lines, NUL bytes, a missing
// file, a directory in its place, no permission to read. Each run stops with
// its report and status 1 before the interface is switched on, or goes on
// with the file read as the rules read it; none crashes or hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "records/tick_timer.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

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

void ExpectOutcome(const BadFile& bad, const fixture::RunResult& result) {
  EXPECT_EQ(TickTimer.installed, 0) << "the timer is removed on every way out";
  EXPECT_EQ(pc::Uart.mcr, 0) << "the interface is off at the end";
  if (*bad.stop) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.screen_text, bad.stop);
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

}  // namespace
