// The line display in a terminal of its own, as a user sees it: at any
// width its lines never wrap (a wrapped status line leaves a copy of itself
// at every redraw), one status line stays at the bottom, a message on
// standard error gets a line of its own above it, and a resized terminal
// gets lines of its new width.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/pty_program.h"
#include "tests/support/signals.h"

namespace {

using namespace std::chrono_literals;

// What a terminal `columns` wide shows of the bytes written to it, row by
// row from the first (none scrolls away), and whether any text ran past
// the last column onto a new row.
struct Screen {
  std::vector<std::string> rows;
  bool wrapped = false;
};

Screen Replay(const std::string& bytes, int columns) {
  std::vector<std::vector<std::string>> cells(1);
  size_t column = 0;
  bool wrapped = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    auto& row = cells.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      cells.emplace_back();
      column = 0;
    } else if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
      if (end < bytes.size() && bytes[end] == 'K' && row.size() > column) row.resize(column);
      i = end;
    } else if ((c & 0xC0) == 0x80) {
      if (column > 0 && column <= row.size()) row[column - 1] += static_cast<char>(c);
    } else if (c >= 0x20 && c != 0x7f) {
      if (column >= static_cast<size_t>(columns)) {
        wrapped = true;
        cells.emplace_back();
        column = 0;
      }
      auto& now = cells.back();
      if (now.size() <= column) now.resize(column + 1, " ");
      now[column++] = std::string(1, static_cast<char>(c));
    }
  }
  Screen screen{{}, wrapped};
  for (const auto& row : cells) {
    std::string text;
    for (const auto& cell : row) text += cell;
    screen.rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  return screen;
}

// The rows the line display left: everything before the farewell screen,
// which is the text screen of the PC printed as it stands.
std::string LineDisplayPart(const std::string& output, size_t from = 0) {
  return output.substr(from, output.find("      Zentrolo " ZENTROLO_VERSION, from) - from);
}

// A segment's result line comes whole, in one write over the status line;
// it may be longer than the terminal is wide (the terminal wraps it, and
// it stays), so it is taken out before the rest is replayed. How many there
// were in *count.
std::string WithoutSegmentLines(const std::string& bytes, size_t* count) {
  static const std::regex line("\r\x1b\\[Ksegment [0-9]+, [^\n]*\n");
  *count = std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), line), std::sregex_iterator());
  return std::regex_replace(bytes, line, "");
}

std::vector<size_t> RowsStartingWith(const Screen& screen, const std::string& start) {
  std::vector<size_t> found;
  for (size_t i = 0; i < screen.rows.size(); ++i)
    if (screen.rows[i].rfind(start, 0) == 0) found.push_back(i);
  return found;
}

// The status lines: every row but the keys line and the messages.
std::vector<size_t> StatusRows(const Screen& screen) {
  std::vector<size_t> found;
  for (size_t i = 0; i < screen.rows.size(); ++i) {
    const std::string& row = screen.rows[i];
    if (!row.empty() && row.rfind("keys: ", 0) != 0 && row.rfind("zentrolo: ", 0) != 0) found.push_back(i);
  }
  return found;
}

std::string Rows(const Screen& screen) {
  std::string text;
  for (const auto& row : screen.rows) text += "|" + row + "\n";
  return text;
}

// A file whose silence at the start and whose click each give a message on
// standard error while the line display shows the readings, and whose
// tone's segment a change of step ends (its line comes over the status
// line): played in real time (the paced clock), so that the status line is
// on the screen when they come.
class LineDisplayWidth : public ::testing::TestWithParam<int> {};

TEST_P(LineDisplayWidth, FitsWithMessagesOnLinesOfTheirOwn) {
  const int columns = GetParam();
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("gaps.wav", signals::Signal{.seconds = 5, .silent_for_s = 1.1, .click_at_s = 3.7}));
  fixture::PtyProgram program;
  program.columns = columns;
  program.Start({"--input", "wav:gaps.wav", "--display", "line", "--keys", "2.2s=space", "--run-for", "4.2s"});
  ASSERT_GT(program.pid, 0);
  ASSERT_EQ(program.Wait(60s), 0) << program.output;
  size_t segments = 0;
  const Screen screen = Replay(WithoutSegmentLines(LineDisplayPart(program.output), &segments), columns);
  EXPECT_EQ(segments, 1u) << "the change of step ends the tone's segment" << program.output;
  EXPECT_FALSE(screen.wrapped) << Rows(screen);
  const std::vector<size_t> status = StatusRows(screen);
  ASSERT_EQ(status.size(), 1u) << "one status line\n" << Rows(screen);
  const std::vector<size_t> messages = RowsStartingWith(screen, "zentrolo: ");
  ASSERT_GE(messages.size(), 2u) << Rows(screen);
  for (size_t row : messages) {
    EXPECT_TRUE(std::regex_match(screen.rows[row], std::regex("zentrolo: the signal at [0-9.]+ s: [a-z-]+")))
        << "a message on a line of its own: " << screen.rows[row];
    EXPECT_LT(row, status[0]) << "the status line is drawn again under the message\n" << Rows(screen);
  }
}

INSTANTIATE_TEST_SUITE_P(LineDisplayInATerminal, LineDisplayWidth, ::testing::Values(40, 80, 200),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Columns"; });

// Narrowed from 200 to 40 columns while it runs: the keys line comes again
// in the new width, and every line after it fits.
TEST(LineDisplayInATerminal, TakesTheNewWidthAfterSigwinch) {
  fixture::WorkDir dir;
  fixture::PtyProgram program;
  program.columns = 200;
  program.Start({"--input", "tone:1000", "--clock", "virtual", "--display", "line"});
  ASSERT_GT(program.pid, 0);
  ASSERT_TRUE(program.Shows("keys: SPACE precision step   S scope chart", 20s) &&
              program.Shows("counter   10", 20s))
      << program.output;
  const size_t resized = program.output.size();
  ASSERT_TRUE(program.Resize(40));
  const std::string narrow_keys = "keys: SPACE step   S scope   ESC quit";
  size_t keys = std::string::npos;
  EXPECT_TRUE(fixture::WaitFor(
      [&] {
        program.Drain();
        keys = program.output.find(narrow_keys, resized);
        return keys != std::string::npos && program.output.find("counter   10", keys) != std::string::npos;
      },
      20s))
      << Rows(Replay(program.output.substr(resized), 40));
  ASSERT_TRUE(program.Type("\x1b"));
  ASSERT_EQ(program.Wait(20s), 0);
  ASSERT_NE(keys, std::string::npos);
  const Screen screen = Replay(LineDisplayPart(program.output, keys), 40);
  EXPECT_FALSE(screen.wrapped) << Rows(screen);
  EXPECT_EQ(StatusRows(screen).size(), 1u) << Rows(screen);
}

}  // namespace
