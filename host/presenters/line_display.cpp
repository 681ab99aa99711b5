#include "host/presenters/line_display.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <utility>

#include "host/readings/input.h"
#include "host/readings/messages.h"
#include "host/readings/readings.h"
#include "host/presenters/terminal.h"
#include "host/presenters/terminal_keys.h"
#include "pc/video.h"
#include "pc/clock.h"

namespace {

constexpr int kFramePollMs = 20;
// A lone ESC and the start of an escape sequence look alike; bytes of one
// sequence arrive together, so a pause this long ends the wait.
constexpr int kEscapeWaitMs = 50;

// A command that needs the terminal: the counter's thread asks, the main
// thread stops reading keys and printing, then the command runs.
enum ExternalState { kNoCommand, kPauseAsked, kPaused };
std::atomic<int> external_state{kNoCommand};
std::atomic<bool> line_display_running{false};
constexpr int kPauseWaitMs = 200;

std::FILE* line_output = stdout;

// A line that wraps leaves a copy of itself on the screen at every redraw:
// lines are fitted to the terminal's width, taken at the start and again
// after each SIGWINCH (whose handler only raises this flag).
std::atomic<bool> window_resized{false};
void OnWindowChange(int) { window_resized.store(true); }

constexpr int kUnlimitedColumns = 1 << 20;
constexpr int kColumnsWhenUnknown = 80;

int TerminalColumns(int fd) {
  struct winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kColumnsWhenUnknown;
  return size.ws_col;
}

// SIGWINCH is ignored by default; one ignored on purpose stays so.
bool WatchWindowSize(struct sigaction* before) {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnWindowChange;
  if (sigaction(SIGWINCH, nullptr, before) != 0 || before->sa_handler == SIG_IGN) return false;
  return sigaction(SIGWINCH, &action, nullptr) == 0;
}

void Show(const std::string& line, bool on_terminal) {
  if (on_terminal) {
    std::fprintf(line_output, "\r%s\x1b[K", line.c_str());
    NoteStatusLineOpen(true);
  } else {
    std::fprintf(line_output, "%s\n", line.c_str());
  }
  std::fflush(line_output);
}


int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct KeyInput {
  bool open = true;
  std::string pending;
  int64_t last_byte_ms = 0;
  std::vector<pc::KeyPress> keys;
};

// Waits up to one frame for typed bytes and pushes every key they complete.
void PumpKeys(KeyInput* input) {
  bool waiting = !input->pending.empty();
  if (!input->open) {
    usleep(kFramePollMs * 1000);
    return;
  }
  struct pollfd fd{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&fd, 1, waiting ? kEscapeWaitMs : kFramePollMs);
  if (ready > 0) {
    char bytes[64];
    ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got > 0) {
      input->pending.append(bytes, static_cast<size_t>(got));
      input->last_byte_ms = MonotonicMs();
    } else if (got == 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      input->open = false;
    }
  }
  bool timed_out = !input->open || MonotonicMs() - input->last_byte_ms >= kEscapeWaitMs;
  input->keys.clear();
  DecodeTerminalKeys(&input->pending, timed_out, &input->keys);
  for (const auto& key : input->keys) pc::KeyboardPush(key.ch, key.scan);
}

// True while a command has the terminal; input starts afresh afterwards.
bool PausedForCommand(KeyInput* input, bool* paused) {
  int state = external_state.load();
  if (state == kPauseAsked) external_state.compare_exchange_strong(state, kPaused);
  if (state != kNoCommand) {
    *paused = true;
    usleep(kFramePollMs * 1000);
    return true;
  }
  if (*paused) {
    *paused = false;
    input->pending.clear();
    input->open = EnterRawMode() || !isatty(STDIN_FILENO);
  }
  return false;
}

}  // namespace

int RunExternalInTerminal(const std::string& command) {
  if (line_display_running.load()) {
    external_state.store(kPauseAsked);
    for (int waited_ms = 0; waited_ms < kPauseWaitMs && external_state.load() != kPaused; ++waited_ms)
      usleep(1000);
  }
  RestoreTerminal();
  int status = RunHoldingTheTerminal(command);
  external_state.store(kNoCommand);
  return status;
}

namespace {

// What the terminal shows: the hint line of the view last shown, the status
// line, and the key last typed (named for a moment after it).
struct Shown {
  bool on_terminal = false;
  int columns = kUnlimitedColumns;
  const Input* input = nullptr;   // asked what troubles it, each frame
  std::string prompt;      // the text screen shown for the wait for a key in force
  ProgramView hints_view = ProgramView::Starting;
  std::string line;
  std::string key;
  int64_t key_ms = 0;
};

constexpr int64_t kKeyShownMs = 1500;

// The hint line stays as a line of its own above the status line.
void ShowHints(const std::string& hints, Shown* shown) {
  if (shown->on_terminal)
    std::fprintf(line_output, "\r%s\x1b[K\n", hints.c_str());
  else
    std::fprintf(line_output, "%s\n", hints.c_str());
  NoteStatusLineOpen(false);
  shown->line.clear();
}

// While the program waits for a key on its text screen (a stop report, the
// debug report, the author's line), that screen is what it asks of the
// user: its lines go above the status line, once per wait.
void ShowPrompt(Shown* shown) {
  if (!pc::Keyboard.waiting.load()) {
    shown->prompt.clear();
    return;
  }
  // The frame the wait handed over; the counter's thread takes no more
  // frames from the line display than that.
  const pc::VideoState& frame = pc::VideoLatestFrame();
  if (frame.mode != 0) return;
  static char text[pc::kTextRows * (pc::kTextColumns + 1) + 1];
  pc::VideoTextDump(frame, text, sizeof text);
  if (shown->prompt == text || text[0] == '\0') return;
  shown->prompt = text;
  for (char* c = text; *c; ++c)
    if (static_cast<unsigned char>(*c) >= 0x7F) *c = '?';
  if (shown->on_terminal) std::fputs("\r\x1b[K", line_output);
  std::fputs(text, line_output);
  std::fflush(line_output);
  NoteStatusLineOpen(false);
  shown->line.clear();
}

void ShowState(const KeyInput& input, Shown* shown) {
  const int64_t now_ms = MonotonicMs();
  if (!input.keys.empty()) {
    shown->key = KeyName(input.keys.back());
    shown->key_ms = now_ms;
  } else if (now_ms - shown->key_ms > kKeyShownMs) {
    shown->key.clear();
  }
  ShowPrompt(shown);
  ViewRecord view = CurrentView();
  if (view.view == ProgramView::Ending) return;
  // A resized terminal gets the keys line again, fitted to its new width.
  bool resized = window_resized.exchange(false);
  if (resized) shown->columns = TerminalColumns(fileno(line_output));
  std::string hints = KeyHints(view, shown->columns);
  if ((view.view != shown->hints_view || resized) && !hints.empty()) ShowHints(hints, shown);
  shown->hints_view = view.view;
  // A message on standard error took the status line's place.
  if (TakeStatusLineRedraw()) shown->line.clear();
  // The reciprocal value changes with every gate: a line is printed when the
  // text it gives changes, not only when the counter's own reading does.
  const std::string clock =
      std::string(pc::ClockName(pc::PublishedClockKind.load(std::memory_order_relaxed))) + " clock";
  const std::string trouble = shown->input ? shown->input->Trouble() : std::string();
  std::string line = FitLine(StatusParts(LatestReading(), view, shown->key, clock, trouble), shown->columns);
  if (line != shown->line) Show(line, shown->on_terminal);
  shown->line = std::move(line);
}

// The cycle that reads ESC is a gate of one poll: the last line left is the
// last full reading instead.
void ShowLastFullReading(Shown* shown) {
  ReadingSnapshot full = LatestFullReading();
  if (full.serial == 0) return;
  if (TakeStatusLineRedraw()) shown->line.clear();
  std::string line = FitLine(StatusParts(full, ViewRecord{ProgramView::Counter, 0, false}, ""), shown->columns);
  if (line != shown->line) Show(line, shown->on_terminal);
}

}  // namespace

void RunLineDisplay(const std::atomic<bool>* finished, std::FILE* out, const Input* run_input) {
  line_output = out;
  KeyInput input;
  input.open = EnterRawMode() || !isatty(STDIN_FILENO);
  Shown shown;
  shown.on_terminal = isatty(fileno(out));
  shown.input = run_input;
  struct sigaction window_before{};
  const bool watching = shown.on_terminal && WatchWindowSize(&window_before);
  if (shown.on_terminal) shown.columns = TerminalColumns(fileno(out));
  SetStatusLineOutput(shown.on_terminal ? fileno(out) : -1);
  pc::VideoWantFrames(true);
  line_display_running.store(true);
  bool paused = false;
  while (!finished->load()) {
    if (PausedForCommand(&input, &paused)) {
      shown.hints_view = ProgramView::Manual;
      continue;
    }
    PumpKeys(&input);
    ShowState(input, &shown);
  }
  ShowLastFullReading(&shown);
  pc::VideoWantFrames(false);
  line_display_running.store(false);
  RestoreTerminal();
  SetStatusLineOutput(-1);
  if (watching) sigaction(SIGWINCH, &window_before, nullptr);
}
