// --limits on a sweep through the band and out of it, run as a user runs
// it: every full gate outside is marked in the log, a beep comes each time
// the reading leaves the band, the summary counts them, the exit status
// says so; and the JSON lines log carries the CSV's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

constexpr double kLowHz = 900, kHighHz = 1100;

struct SweepRun {
  int status = -1;
  std::string out, err;
  std::vector<fixture::LogRow> rows;
  std::string summary;
};

SweepRun RunSweep(const std::string& extra) {
  SweepRun run;
  run.status = fixture::RunExecutable("--input sweep:600:1400:10 --clock virtual --display none --run-for 40s "
                                      "--log out.csv --summary summary.csv " + extra,
                                      &run.out, &run.err);
  run.rows = fixture::ReadLogFile("out.csv");
  std::ifstream in("summary.csv");
  run.summary.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// The value of a quantity in the --summary CSV; "" where it has none.
std::string SummaryValue(const std::string& summary, const std::string& quantity) {
  for (const auto& row : fixture::CsvRows(summary))
    if (row.at("quantity") == quantity) return row.at("value");
  return "";
}

TEST(Limits, SweepMarksBeepsCountsAndEndsWithItsStatus) {
  fixture::WorkDir dir;
  const SweepRun run = RunSweep("--limits 900:1100");
  EXPECT_EQ(run.status, 4) << run.err;
  int below = 0, above = 0, excursions = 0;
  bool outside = false;
  for (const fixture::LogRow& row : run.rows) {
    SCOPED_TRACE(row.seconds);
    const std::string& mark = row.fields.at("limit");
    if (row.gate != "full" || row.view != "main" || !row.has_hires) {
      EXPECT_EQ(mark, "");
      continue;
    }
    const char* want = row.hires_hz < kLowHz ? "low" : row.hires_hz > kHighHz ? "high" : "";
    EXPECT_EQ(mark, want) << row.hires_hz;
    below += mark == "low";
    above += mark == "high";
    excursions += !mark.empty() && !outside;
    outside = !mark.empty();
  }
  // The sweep leaves the band below, comes back, leaves it above, ...
  EXPECT_GE(below, 5);
  EXPECT_GE(above, 5);
  EXPECT_GE(excursions, 4);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\a'), excursions);
  const std::string said = "Limits: " + std::to_string(below + above) + " full gates read outside them (" +
                           std::to_string(below) + " below, " + std::to_string(above) + " above)";
  EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
  EXPECT_EQ(SummaryValue(run.summary, "below_limit"), std::to_string(below)) << run.summary;
  EXPECT_EQ(SummaryValue(run.summary, "above_limit"), std::to_string(above)) << run.summary;
}

TEST(Limits, InsideTheBandOrWithoutOneNothingChanges) {
  fixture::WorkDir dir;
  struct Case {
    const char* name;
    const char* limits;
    bool column;
  } cases[] = {
      {"a band holding the whole sweep", "--limits 500:1500", true},
      {"no band", "", false},
  };
  for (const Case& c : cases) {
    const SweepRun run = RunSweep(c.limits);
    EXPECT_EQ(run.status, 0) << c.name << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\a'), 0) << c.name;
    ASSERT_FALSE(run.rows.empty()) << c.name;
    EXPECT_EQ(run.rows.front().fields.count("limit"), c.column ? 1u : 0u) << c.name;
    for (const fixture::LogRow& row : run.rows) EXPECT_EQ(row.fields.count("limit") ? row.fields.at("limit") : "", "");
    EXPECT_EQ(SummaryValue(run.summary, "below_limit"), c.column ? "0" : "") << c.name;
  }
}

TEST(Limits, ABandThatIsNoneIsRefusedAtTheStart) {
  fixture::WorkDir dir;
  for (const char* limits : {"1100:900", "900", "-1:5", "a:b", "0:2e9", "900:"}) {
    std::string out, err;
    EXPECT_EQ(fixture::RunExecutable(std::string("--input tone:1000 --clock virtual --display none --run-for 1s "
                                                 "--limits ") + limits,
                                     &out, &err),
              2)
        << limits;
    EXPECT_NE(err.find("--limits takes LO:HI"), std::string::npos) << limits << ": " << err;
  }
}

// A flat JSON object as the log writes it: its fields as text, a string's
// escapes undone; "null" for null.
std::map<std::string, std::string> JsonFields(const std::string& line) {
  std::map<std::string, std::string> fields;
  size_t at = 1;
  auto string_at = [&](size_t* i) {
    std::string text;
    for (++*i; line[*i] != '"'; ++*i) {
      if (line[*i] == '\\') ++*i;
      text += line[*i];
    }
    ++*i;
    return text;
  };
  while (at < line.size() && line[at] == '"') {
    const std::string key = string_at(&at);
    ++at;  // ':'
    if (line[at] == '"') {
      fields[key] = string_at(&at);
    } else {
      const size_t end = line.find_first_of(",}", at);
      fields[key] = line.substr(at, end - at);
      at = end;
    }
    if (line[at] == ',') ++at;
  }
  return fields;
}

TEST(JsonLog, EachReadingIsAnObjectWithTheFieldsOfTheCsv) {
  fixture::WorkDir dir;
  const std::string common = "--input sweep:600:1400:10 --clock virtual --display none --run-for 5s "
                             "--keys 2500ms=space --limits 900:1100 --average 3 ";
  std::string out, err;
  ASSERT_EQ(fixture::RunExecutable(common + "--log out.csv", &out, &err), 4) << err;
  ASSERT_EQ(fixture::RunExecutable(common + "--log - --log-format jsonl", &out, &err), 4) << err;
  const std::vector<std::map<std::string, std::string>> csv = fixture::CsvRows([] {
    std::ifstream in("out.csv");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }());
  std::vector<std::string> lines;
  for (size_t from = 0, end; (end = out.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(out.substr(from, end - from));
  ASSERT_EQ(lines.size(), csv.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_EQ(lines[i].front(), '{');
    ASSERT_EQ(lines[i].back(), '}');
    std::map<std::string, std::string> fields = JsonFields(lines[i]);
    std::map<std::string, std::string> want = csv[i];
    for (auto& [name, value] : want)
      if (value.empty()) value = "null";
    EXPECT_EQ(fields, want);
    // Words and the reading are strings; numbers are bare.
    EXPECT_NE(lines[i].find("\"view\":\"main\""), std::string::npos);
    EXPECT_NE(lines[i].find("\"seconds\":" + csv[i].at("seconds")), std::string::npos);
  }
}

TEST(JsonLog, AFormatWithoutALogIsRefused) {
  fixture::WorkDir dir;
  std::string out, err;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 1s --log-format jsonl",
                                   &out, &err),
            2);
  EXPECT_NE(err.find("give --log FILE"), std::string::npos) << err;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 1s --log - "
                                   "--log-format xml",
                                   &out, &err),
            2);
}

}  // namespace
