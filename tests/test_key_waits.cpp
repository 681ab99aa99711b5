// Waits for a key where no key can come (no window, no terminal on standard
// input, no script left) end by themselves; a start-up stop says on standard
// error at once which file is wrong and why, with --init offered only for a
// file that is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/pty_program.h"

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct WaitCase {
  const char* name;
  std::function<void(const fixture::WorkDir&)> setup;
  std::string args;          // after --input tone:1000 --clock virtual --display none
  int status;
  const char* said;          // on stderr; "" for nothing
  bool init_hint = false;
  std::function<void(const fixture::WorkDir&)> holds = [](const auto&) {};
};

TEST(KeyWaits, EndByThemselvesWhereNoKeyCanComeAndStopsSayWhy) {
  const std::vector<WaitCase> cases = {
      {"font.dat missing", [](const auto& d) { d.Remove("font.dat"); }, "", 1,
       "font.dat was looked for in ", true},
      {"config.cfg is a folder",
       [](const auto& d) {
         d.Remove("config.cfg");
         fs::create_directory(d.path() + "/config.cfg");
       },
       "", 1, "config.cfg in ", false},
      {"font.dat too short", [](const auto& d) { d.Write("font.dat", "xx\r\n"); }, "", 1,
       "font.dat in ", false},
      {"DEBUG report", [](const auto&) {}, "--keys 100ms=esc DEBUG", 0, "", false,
       [](const auto& d) { EXPECT_TRUE(Contains(d.Read("Debug.log"), "DEBUG MODE")); }},
      {"AUTHOR credit", [](const auto&) {}, "--keys 100ms=esc AUTHOR", 0, "", false,
       [](const auto& d) { EXPECT_TRUE(Contains(d.Read("printer.txt"), "Zentrolo " ZENTROLO_VERSION)); }},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir;
    c.setup(dir);
    std::string err;
    // A run that waited for ever would hang here; timeout ends it with 124.
    // The printer is a file here, never a device of the machine's.
    int status = fixture::RunScript("ZENTROLO_PRINTER=printer.txt timeout 20 \"$Z\" --input tone:1000 --clock virtual --display none " + c.args +
                                    " </dev/null >/dev/null 2>err.txt");
    err = dir.Read("err.txt");
    EXPECT_EQ(status, c.status) << err;
    if (*c.said) {
      EXPECT_TRUE(Contains(err, c.said)) << err;
    }
    EXPECT_EQ(Contains(err, "--init"), c.init_hint) << err;
    c.holds(dir);
  }
}

// The reasons in the stop's line, one per way a file can be wrong.
TEST(KeyWaits, StopReportsNameTheRealReason) {
  struct Case {
    const char* name;
    std::function<void(const fixture::WorkDir&)> spoil;
    const char* reason;
  } cases[] = {
      {"missing", [](const auto& d) { d.Remove("config.cfg"); }, "config.cfg was looked for in"},
      {"a folder",
       [](const auto& d) {
         d.Remove("font.dat");
         fs::create_directory(d.path() + "/font.dat");
       },
       "font.dat in"},
      {"too short", [](const auto& d) { d.Write("config.cfg", ";\r\n"); }, "config.cfg in"},
  };
  const char* details[] = {"and is not there", "is a directory, not a regular file", "is too short"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    fixture::WorkDir dir;
    cases[i].spoil(dir);
    std::string err;
    EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none", nullptr, &err), 1);
    EXPECT_TRUE(Contains(err, cases[i].reason)) << err;
    EXPECT_TRUE(Contains(err, details[i])) << err;
  }
  if (geteuid() != 0) {
    fixture::WorkDir dir;
    chmod((dir.path() + "/config.cfg").c_str(), 0);
    std::string err;
    EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none", nullptr, &err), 1);
    EXPECT_TRUE(Contains(err, "config.cfg in")) << err;
    EXPECT_TRUE(Contains(err, "Permission denied")) << err;
    EXPECT_FALSE(Contains(err, "--init")) << err;
  }
}

// The calibration helper prints no text screen: every start-up stop, the
// configuration reader's too, is said on standard error all the same.
TEST(KeyWaits, StopsAreSaidWhenCalibrating) {
  struct Case {
    const char* name;
    std::function<void(const fixture::WorkDir&)> spoil;
    const char* said;
  } cases[] = {
      {"font.dat missing", [](const auto& d) { d.Remove("font.dat"); }, "font.dat was looked for in"},
      {"config.cfg too short", [](const auto& d) { d.Write("config.cfg", ";\r\n"); }, "is too short"},
      {"a reserved line wrong", [](const auto& d) { d.Write("config.cfg", "x\r\ny\r\nz\r\n"); },
       "was not taken: Error in configuration file: line 3 must begin with ;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir;
    c.spoil(dir);
    std::string err;
    EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --calibrate 1000 --calibrate-for 2s", nullptr,
                                     &err),
              1);
    EXPECT_TRUE(Contains(err, c.said)) << err;
  }
}

// While a key can still come the stop waits for it, and its reason is on
// standard error already.
TEST(KeyWaits, StopReportIsSaidBeforeItsWait) {
  fixture::WorkDir dir;
  dir.Remove("font.dat");
  int status = fixture::RunScript(
      "timeout --preserve-status -s TERM 2 \"$Z\" --input tone:1000 --clock virtual --display none "
      "--keys 60min=x "
      "</dev/null >/dev/null 2>err.txt");
  EXPECT_EQ(status, 128 + 15) << "still waiting for the key";
  EXPECT_TRUE(Contains(dir.Read("err.txt"), "font.dat was looked for in")) << dir.Read("err.txt");
}

// A hold taken by the script's last key ends by itself, and counting goes on.
TEST(KeyWaits, HoldWithoutAnyKeyToComeEndsByItself) {
  fixture::WorkDir dir;
  fixture::RunScript("timeout -s TERM 2 \"$Z\" --input tone:1000 --clock virtual --display none --keys 100ms=h "
                     "--log out.csv </dev/null >/dev/null 2>err.txt");
  const std::string log = dir.Read("out.csv");
  EXPECT_TRUE(Contains(log, "\n3.")) << "readings at 3 s and later: " << log.substr(0, 400);
}

// In the line display on a terminal, what the counter's screen asks of the
// user while it waits for a key is on the terminal before the key: the stop
// report, the debug report, the author's line.
TEST(KeyWaits, TheLineDisplayShowsWhatTheWaitAsks) {
  struct Case {
    const char* name;
    std::function<void(const fixture::WorkDir&)> setup;
    const char* tail;
    const char* first;   // typed once the first reading is shown; "" for none
    std::vector<std::string> shown;
    int status;
  } cases[] = {
      {"start-up stop", [](const auto& d) { d.Remove("font.dat"); }, "", "",
       {"File not found", "Hit any key to return to system"}, 1},
      {"debug report", [](const auto&) {}, "DEBUG", "\x1b", {"DEBUG MODE", "Freefile ="}, 0},
      {"author's line", [](const auto&) {}, "AUTHOR", "\x1b",
       {"Zentrolo " ZENTROLO_VERSION ", an audio-frequency counter for the HamComm interface"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir;
    c.setup(dir);
    fixture::PtyProgram program;
    std::vector<std::string> args = {"--input", "tone:1000", "--clock", "virtual", "--display", "line"};
    if (*c.tail) args.push_back(c.tail);
    program.Start(args, {"ZENTROLO_PRINTER=printer.txt"});
    if (*c.first) {
      ASSERT_TRUE(program.Shows("1000 Hz", std::chrono::seconds(20))) << program.output;
      ASSERT_TRUE(program.Type(c.first));
    }
    for (const std::string& text : c.shown)
      EXPECT_TRUE(program.Shows(text, std::chrono::seconds(20))) << "not shown while it waits: " << text << "\n"
                                                                 << program.output;
    EXPECT_TRUE(program.Type("x"));
    EXPECT_EQ(program.Wait(std::chrono::seconds(20)), c.status) << program.output;
  }
}

}  // namespace
