// A file run ends by itself: after the file's last full gate, through the
// program's own shut-down, with every output written and status 0, in the
// program itself, headless and in the line display; and a recording read
// from standard input (wav:-) ends at the end of its stream.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/pty_program.h"
#include "tests/support/signals.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fixture::LogRow> FullRows(const std::vector<fixture::LogRow>& rows, const std::string& view) {
  std::vector<fixture::LogRow> full;
  for (const auto& row : rows)
    if (row.gate == "full" && row.view == view) full.push_back(row);
  return full;
}

// The run ended through ESC after the last full gate that fits in the
// file: none ran past its end, and one more (as long as the one before)
// would have.
void ExpectEndsAfterTheLastFullGate(const std::vector<fixture::LogRow>& rows, double file_s,
                                    const std::string& view = "main") {
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().gate, "key") << "the run ends through ESC";
  const auto full = FullRows(rows, view);
  for (const auto& row : full) {
    EXPECT_LE(row.seconds, file_s) << "a full gate ran past the file's end";
    EXPECT_NE(row.quality, "no-signal") << row.seconds;
  }
  ASSERT_GE(full.size(), 2u);
  const double cycle_s = full.back().seconds - full[full.size() - 2].seconds;
  EXPECT_GT(full.back().seconds + cycle_s, file_s) << "another full gate fitted in the file";
}

// The rows as the log has them, for comparing two runs.
std::string RowsText(const std::vector<fixture::LogRow>& rows) {
  std::string text;
  for (const auto& row : rows) text += std::to_string(row.seconds) + " " + row.view + " " + row.reading + " " + row.gate +
                                       " " + row.quality + "\n";
  return text;
}

// Without --run-for, as with one longer than the file; one shorter cuts
// the file.
TEST(FileEnd, EndsAfterTheLastFullGateAndRunForShorterCutsIt) {
  struct Case {
    const char* name;
    double file_s;
    SampleFrontEnd front_end;
    const char* keys;
    const char* view;
  } cases[] = {
      {"pitch front end", 6, SampleFrontEnd::Pitch, "", "main"},
      {"comparator", 6, SampleFrontEnd::Comparator, "", "main"},
      {"the 2 Hz step", 3.3, SampleFrontEnd::Pitch, "500ms=space", "main"},
      {"the scope chart", 3.3, SampleFrontEnd::Pitch, "500ms=s", "scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir;
    ASSERT_TRUE(signals::WriteWav("tone.wav", signals::Signal{.seconds = c.file_s, .hz = 1234.5}));
    fixture::RunSpec run;
    run.input = "wav:tone.wav";
    run.front_end = c.front_end;
    run.keys = c.keys;
    run.run_for = "";
    const fixture::RunResult ended = fixture::RunProgram(run);
    EXPECT_EQ(ended.status, 0);
    ExpectEndsAfterTheLastFullGate(ended.rows, c.file_s, c.view);
    run.run_for = "20s";
    EXPECT_EQ(RowsText(fixture::RunProgram(run).rows), RowsText(ended.rows)) << "--run-for past the file's end";
    run.run_for = "1.5s";
    const fixture::RunResult cut = fixture::RunProgram(run);
    EXPECT_EQ(cut.status, 0);
    ASSERT_FALSE(cut.rows.empty());
    EXPECT_LT(cut.rows.back().seconds, 2.6) << "--run-for shorter than the file";
  }
}

// A file shorter than a gate gives only the gate its end cut short.
TEST(FileEnd, AFileShorterThanAGateEndsAtOnce) {
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("short.wav", signals::Signal{.seconds = 0.6}));
  fixture::RunSpec run;
  run.input = "wav:short.wav";
  run.run_for = "";
  const fixture::RunResult result = fixture::RunProgram(run);
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].gate, "key");
  EXPECT_LT(result.rows[0].seconds, 0.6);
}

// The built program, headless and in the line display in a terminal: the
// log, the summary and the plot written as at the end of --run-for.
TEST(FileEnd, TheProgramEndsWithItsOutputsInEveryDisplay) {
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("tone.wav", signals::Signal{.seconds = 3.3, .hz = 1234.5}));
  const std::string outputs = " --log log.csv --summary summary.csv --plot plot.svg";
  ASSERT_EQ(fixture::RunScript("\"$Z\" --input wav:tone.wav --clock virtual --display none" + outputs +
                               " >out.txt 2>err.txt </dev/null"),
            0)
      << ReadText("err.txt");
  const auto headless = fixture::ReadLogFile(dir.path() + "/log.csv");
  ExpectEndsAfterTheLastFullGate(headless, 3.3);
  EXPECT_TRUE(Contains(ReadText("summary.csv"), "count")) << ReadText("summary.csv");
  EXPECT_TRUE(Contains(ReadText("plot.svg"), "<svg"));
  EXPECT_TRUE(Contains(ReadText("out.txt"), "Zentrolo 1.5")) << "the farewell screen";
  for (const char* name : {"log.csv", "summary.csv", "plot.svg"}) dir.Remove(name);

  fixture::PtyProgram line;
  line.Start({"--input", "wav:tone.wav", "--clock", "virtual", "--display", "line", "--log", "log.csv",
              "--summary", "summary.csv", "--plot", "plot.svg"});
  ASSERT_GT(line.pid, 0);
  ASSERT_EQ(line.Wait(60s), 0) << line.output;
  EXPECT_EQ(RowsText(fixture::ReadLogFile(dir.path() + "/log.csv")), RowsText(headless)) << "the line display";
  EXPECT_TRUE(dir.Exists("summary.csv"));
  EXPECT_TRUE(dir.Exists("plot.svg"));
}

// ---- wav:- ---------------------------------------------------------------

// A WAV header as a writer into a pipe gives it: it cannot know the length,
// and puts the largest it can.
void WithoutItsLength(const std::string& path) {
  std::string bytes = ReadText(path);
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::string most("\x00\xf0\xff\x7f", 4);
  bytes.replace(4, 4, most);
  bytes.replace(data + 4, 4, most);
  std::ofstream(path, std::ios::binary) << bytes;
}

// However the recording comes on standard input, it reads as the file does
// and ends at its end; standard input is the recording's alone, so the line
// display takes none of its bytes for keys.
TEST(StandardInput, ARecordingReadsAsTheFileAndEndsAtItsEnd) {
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("tone.wav", signals::Signal{.seconds = 3.3, .hz = 1234.5}));
  ASSERT_TRUE(signals::WriteWav("stream.wav", signals::Signal{.seconds = 3.3, .hz = 1234.5}));
  WithoutItsLength("stream.wav");
  const std::string run = "\"$Z\" --clock virtual --log log.csv ";
  ASSERT_EQ(fixture::RunScript(run + "--input wav:tone.wav --display none </dev/null 2>/dev/null"), 0);
  const std::string file_rows = RowsText(fixture::ReadLogFile(dir.path() + "/log.csv"));
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"a pipe", "cat tone.wav | " + run + "--input wav:- --display none"},
      {"a stream without its length", "cat stream.wav | " + run + "--input wav:- --display none"},
      {"a file", run + "--input wav:- --display none <tone.wav"},
      {"a pipe with the line display", "cat tone.wav | " + run + "--input wav:- --display line >/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Remove("log.csv");
    EXPECT_EQ(fixture::RunScript(c.script + " 2>err.txt"), 0) << ReadText("err.txt");
    EXPECT_EQ(RowsText(fixture::ReadLogFile(dir.path() + "/log.csv")), file_rows);
    EXPECT_FALSE(Contains(ReadText("err.txt"), "ends early")) << ReadText("err.txt");
  }
  // Standard output is no input file: an output may go there.
  EXPECT_EQ(fixture::RunScript("cat tone.wav | " + run + "--input wav:- --display none --summary - >summary.csv"), 0);
  EXPECT_TRUE(Contains(ReadText("summary.csv"), "count"));
}

// Standard input that cannot carry a recording stops the start with status
// 2 and what to do.
TEST(StandardInput, WhatCannotBeARecordingIsRefused) {
  fixture::WorkDir dir;
  struct Case {
    const char* name;
    const char* script;
    const char* said;
  } cases[] = {
      {"closed", "\"$Z\" --input wav:- --clock virtual --display none <&- 2>err.txt", "not open"},
      {"not audio", "echo hello | \"$Z\" --input wav:- --clock virtual --display none 2>err.txt",
       "cannot read the recording on standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixture::RunScript(c.script), 2);
    EXPECT_TRUE(Contains(ReadText("err.txt"), c.said)) << ReadText("err.txt");
    EXPECT_TRUE(Contains(ReadText("err.txt"), "sox")) << "what to pipe in";
  }
  fixture::PtyProgram at_terminal;
  at_terminal.Start({"--input", "wav:-", "--clock", "virtual", "--display", "none"});
  ASSERT_GT(at_terminal.pid, 0);
  EXPECT_EQ(at_terminal.Wait(60s), 2);
  EXPECT_TRUE(Contains(at_terminal.output, "a terminal here")) << at_terminal.output;
}

// A writer that stalls holds no run: SIGTERM ends it through its shut-down
// while it waits for the next bytes, with what was read in the log.
TEST(StandardInput, AWriterThatStallsHoldsNoRun) {
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("head.wav", signals::Signal{.seconds = 8, .hz = 1234.5}));
  WithoutItsLength("head.wav");
  const int status = fixture::RunScript(R"(
mkfifo feed
"$Z" --input wav:- --clock virtual --display none --log log.csv <feed 2>err.txt & pid=$!
exec 3>feed
cat head.wav >&3
for i in $(seq 600); do grep -q ',full,' log.csv 2>/dev/null && break; sleep 0.1; done
kill -TERM $pid
for i in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -KILL $pid 2>/dev/null
wait $pid
status=$?
exec 3>&-
exit $status)");
  EXPECT_EQ(status, 143) << ReadText("err.txt");
  EXPECT_FALSE(FullRows(fixture::ReadLogFile(dir.path() + "/log.csv"), "main").empty());
}

// Nor does it hold the end of a run that has read what it needs: the file
// is decoded ahead of the counter, and that reading stops with the input.
TEST(StandardInput, AWriterThatStallsHoldsNoEnd) {
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("head.wav", signals::Signal{.rate_hz = 8000, .seconds = 8, .hz = 1234.5}));
  WithoutItsLength("head.wav");
  const int status = fixture::RunScript(R"(
mkfifo feed
"$Z" --input wav:- --clock virtual --display none --run-for 2s --log log.csv <feed 2>err.txt & pid=$!
exec 3>feed
cat head.wav >&3
for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -KILL $pid 2>/dev/null
wait $pid
status=$?
exec 3>&-
exit $status)");
  EXPECT_EQ(status, 0) << ReadText("err.txt");
  EXPECT_FALSE(FullRows(fixture::ReadLogFile(dir.path() + "/log.csv"), "main").empty());
}

}  // namespace
