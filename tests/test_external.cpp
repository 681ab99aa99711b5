/*
 * Checks that bytes written to a terminal become the right characters on the emulated text screen,
 * and that a shell command shows its output there, takes keys and returns its exit status. Each
 * terminal test starts from a reset machine and reads the video cells back. RunExternalInWindow
 * returns only when the command ends, so keys for it have to come from another thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/presenters/external.h"
#include "pc/machine.h"

namespace {

std::string Row(int row) {
  std::string text;
  for (int column = 0; column < pc::kTextColumns; ++column) text += static_cast<char>(pc::VideoCellChar(row, column));
  // On a blank row the search returns npos, and adding 1 wraps it to 0, giving an empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class TextTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::MachineReset(); }
  void Write(const std::string& bytes) { TerminalWrite(&terminal_, bytes.data(), bytes.size()); }
  TextTerminal terminal_;
};

TEST_F(TextTerminalTest, LineEndsReturnAndBackspaceMoveTheCursor) {
  Write("one\r\ntwo\nthree\rT\b\bX\tY");
  EXPECT_EQ(Row(0), "one");
  EXPECT_EQ(Row(1), "two");
  EXPECT_EQ(Row(2), "Xhree   Y") << "CR to column 1, BS stops there, tab to column 9";
  EXPECT_EQ(pc::Video.text_attr[0], 0x07);
}

TEST_F(TextTerminalTest, EscapeSequencesLeaveNoTrace) {
  // The title sequence appears with both endings, BEL and ESC backslash; ESC ( takes one more
  // byte, so B vanishes but "ok" stays.
  Write("\x1b[1;31mred\x1b[0m \x1b]0;title\a\x1b(Bok \x1b]2;t\x1b\\!");
  EXPECT_EQ(Row(0), "red ok !");
}

TEST_F(TextTerminalTest, NonAsciiCharacterIsOneQuestionMark) {
  Write("gr\xc3\xbc\xc3\x9f \xe2\x82\xac");
  EXPECT_EQ(Row(0), "gr?? ?");
}

TEST_F(TextTerminalTest, FullLineWrapsOnceAndRow25Scrolls) {
  std::string full(pc::kTextColumns, '=');
  Write(full + "\r\nnext\r\n" + full + "x");
  EXPECT_EQ(Row(0), full);
  EXPECT_EQ(Row(1), "next") << "an 80-character line and its line end make one line";
  EXPECT_EQ(Row(3), "x") << "the 81st character goes to the next line";
  for (int n = 0; n < 30; ++n) Write("\r\nline " + std::to_string(n));
  EXPECT_EQ(Row(24), "line 29");
  EXPECT_EQ(Row(0), "line 5");
}

TEST(RunExternalInWindow, CommandOutputLandsOnTheTextScreen) {
  pc::MachineReset();
  EXPECT_EQ(RunExternalInWindow("/bin/echo hello"), 0);
  EXPECT_EQ(Row(0), "hello");
  EXPECT_FALSE(ExternalRunning());
}

std::string ScreenText() {
  char text[pc::kTextRows * (pc::kTextColumns + 1) + 1];
  pc::VideoTextDump(text, sizeof text);
  return text;
}

TEST(RunExternalInWindow, KeysReachTheCommandAndItsStatusComesBack) {
  pc::MachineReset();
  SetExternalFolder("/nonexistent-zentrolo-folder");
  std::thread typist([] {
    while (!ExternalRunning()) std::this_thread::yield();
    ExternalKey('y', 0);
    ExternalKey(13, 28);
  });
  int status = RunExternalInWindow("read answer; echo \"got $answer\"; echo \"$PATH\" | cut -d: -f1; exit 3");
  typist.join();
  SetExternalFolder("");
  EXPECT_EQ(status, 3);
  EXPECT_NE(ScreenText().find("got y\n/nonexistent-zentrolo-folder\n"), std::string::npos) << ScreenText();
}

}  // namespace
