#include "host/presenters/external.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/video.h"

extern char** environ;

namespace {

constexpr uint8_t kEsc = 27;
constexpr int kTextAttribute = 7;
constexpr int kTabWidth = 8;
constexpr int kPollMs = 20;
constexpr int kHangupGraceMs = 200;

std::string external_folder;
std::atomic<bool> running{false};
std::atomic<bool> end_asked{false};

// Key bytes from the window's thread to the counter's thread, which owns the
// pseudo-terminal: one writer, one reader, no lock.
constexpr unsigned kKeyRingBytes = 256;
char key_ring[kKeyRingBytes];
std::atomic<unsigned> key_head{0};
std::atomic<unsigned> key_tail{0};

void QueueKeyBytes(const char* bytes) {
  for (; *bytes; ++bytes) {
    unsigned tail = key_tail.load(std::memory_order_relaxed);
    unsigned next = (tail + 1) % kKeyRingBytes;
    if (next == key_head.load(std::memory_order_acquire)) return;
    key_ring[tail] = *bytes;
    key_tail.store(next, std::memory_order_release);
  }
}

void SendQueuedKeys(int master) {
  char bytes[kKeyRingBytes];
  size_t count = 0;
  unsigned head = key_head.load(std::memory_order_relaxed);
  while (head != key_tail.load(std::memory_order_acquire)) {
    bytes[count++] = key_ring[head];
    head = (head + 1) % kKeyRingBytes;
  }
  key_head.store(head, std::memory_order_release);
  if (count == 0) return;
  ssize_t written = write(master, bytes, count);
  (void)written;
}

void NewLine(TextTerminal* t) {
  t->column = 0;
  if (t->row == pc::kTextRows - 1)
    pc::VideoScrollText();
  else
    ++t->row;
}

// The cursor stays behind the last column until the next character: a line
// of exactly 80 characters and its line end make one line, as on a terminal.
void PutCharacter(TextTerminal* t, uint8_t ch) {
  if (t->column >= pc::kTextColumns) NewLine(t);
  pc::VideoPutCell(t->row, t->column, ch, kTextAttribute, 0);
  ++t->column;
}

void ControlCharacter(TextTerminal* t, uint8_t ch) {
  if (ch == '\r') t->column = 0;
  if (ch == '\n') NewLine(t);
  if (ch == '\b') {
    t->column = std::min(t->column, pc::kTextColumns - 1);
    if (t->column > 0) --t->column;
  }
  if (ch == '\t' && t->column < pc::kTextColumns)
    t->column = std::min((t->column / kTabWidth + 1) * kTabWidth, pc::kTextColumns - 1);
  if (ch == kEsc) t->escape = TextTerminal::Escape::Start;
}

// Escape sequences: ESC [ ... final byte (40h..7Eh); ESC ] / P / X / ^ / _
// strings ended by BEL or ESC \; ESC, intermediates (20h..2Fh), one final.
void EscapeByte(TextTerminal* t, uint8_t ch) {
  using Escape = TextTerminal::Escape;
  switch (t->escape) {
    case Escape::Start:
      if (ch == '[')
        t->escape = Escape::Control;
      else if (ch == ']' || ch == 'P' || ch == 'X' || ch == '^' || ch == '_')
        t->escape = Escape::String;
      else if (ch < 0x20 || ch > 0x2F)
        t->escape = Escape::None;
      break;
    case Escape::Control:
      if (ch >= 0x40 && ch <= 0x7E) t->escape = Escape::None;
      break;
    case Escape::String:
      if (ch == '\a') t->escape = Escape::None;
      if (ch == kEsc) t->escape = Escape::StringEnd;
      break;
    case Escape::StringEnd:
    case Escape::None:
      t->escape = Escape::None;
      break;
  }
}

// A character outside ASCII is one "?" for its lead byte (C0h..F7h); the
// continuation bytes (80h..BFh) are dropped.
void Utf8Byte(TextTerminal* t, uint8_t ch) {
  if (ch >= 0xC0 && ch < 0xF8) PutCharacter(t, '?');
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The command sees a dumb terminal of 80 x 25 and the program's folder first
// on its PATH.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (char** entry = environ; *entry; ++entry) {
    std::string item = *entry;
    if (StartsWith(item, "PATH="))
      path = item.substr(5);
    else if (!StartsWith(item, "TERM=") && !StartsWith(item, "LINES=") && !StartsWith(item, "COLUMNS="))
      env.push_back(item);
  }
  if (!external_folder.empty()) path = external_folder + ":" + path;
  env.push_back("PATH=" + path);
  env.push_back("TERM=dumb");
  env.push_back("LINES=" + std::to_string(pc::kTextRows));
  env.push_back("COLUMNS=" + std::to_string(pc::kTextColumns));
  return env;
}

// After fork only async-signal-safe calls until exec.
[[noreturn]] void ExecShell(const std::string& command, char* const* envp) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  close_range(3, ~0U, 0);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  execve("/bin/sh", const_cast<char* const*>(argv), envp);
  _exit(127);
}

// Returns false when the child has closed the terminal (EIO) or nothing came.
bool ReadOutput(int master, TextTerminal* terminal, int timeout_ms) {
  struct pollfd fd{master, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  char bytes[512];
  ssize_t got = read(master, bytes, sizeof bytes);
  if (got <= 0) return false;
  TerminalWrite(terminal, bytes, static_cast<size_t>(got));
  pc::VideoPublish();
  return true;
}

int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// The run is ending: hang up the command's session, then kill what stays.
int EndChild(pid_t child) {
  kill(-child, SIGHUP);
  int wait_status = 0;
  for (int waited_ms = 0; waited_ms < kHangupGraceMs; waited_ms += 10) {
    if (waitpid(child, &wait_status, WNOHANG) == child) return StatusOf(wait_status);
    usleep(10 * 1000);
  }
  kill(-child, SIGKILL);
  waitpid(child, &wait_status, 0);
  return StatusOf(wait_status);
}

int64_t MonotonicNs() {
  struct timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Until the command ends, the run ends, the window is closed, or the run's
// planned end (--run-for) comes.
int Supervise(pid_t child, int master) {
  TextTerminal terminal;
  int wait_status = 0;
  const int64_t left_ns = pc::DosCommandTimeLeftNs();
  const int64_t start_ns = MonotonicNs();
  for (;;) {
    const bool run_ends = pc::Cpu.abort_status.load() != 0 || end_asked.exchange(false) ||
                          (left_ns != INT64_MAX && MonotonicNs() - start_ns >= left_ns);
    if (run_ends) return EndChild(child);
    SendQueuedKeys(master);
    ReadOutput(master, &terminal, kPollMs);
    if (waitpid(child, &wait_status, WNOHANG) == child) break;
  }
  while (ReadOutput(master, &terminal, 0)) {
  }
  return StatusOf(wait_status);
}

}  // namespace

void TerminalWrite(TextTerminal* terminal, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto ch = static_cast<uint8_t>(bytes[i]);
    if (terminal->escape != TextTerminal::Escape::None)
      EscapeByte(terminal, ch);
    else if (ch >= 0x80)
      Utf8Byte(terminal, ch);
    else if (ch < 0x20)
      ControlCharacter(terminal, ch);
    else if (ch < 0x7F)
      PutCharacter(terminal, ch);
  }
}

void SetExternalFolder(const std::string& folder) { external_folder = folder; }

bool ExternalRunning() { return running.load(std::memory_order_acquire); }

void EndExternal() { end_asked.store(true); }

void ExternalKey(uint8_t ch, uint8_t scan) {
  if (ch == 0 && scan == pc::kF1Key.scan) QueueKeyBytes("\x1bOP");
  if (ch == 0 && scan == pc::kPageUpKey.scan) QueueKeyBytes("\x1b[5~");
  if (ch == 0 && scan == pc::kPageDownKey.scan) QueueKeyBytes("\x1b[6~");
  if (ch == pc::kEnterKey.ch) QueueKeyBytes("\r");
  if (ch == pc::kBackspaceKey.ch) QueueKeyBytes("\x7f");
  if (ch == pc::kEscKey.ch) QueueKeyBytes("\x1b");
  char text[2] = {static_cast<char>(ch), 0};
  if (ch >= ' ' && ch < 0x7F) QueueKeyBytes(text);
}

int RunExternalInWindow(const std::string& command) {
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> envp;
  for (auto& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  struct winsize size{};
  size.ws_row = pc::kTextRows;
  size.ws_col = pc::kTextColumns;
  int master = -1;
  key_head.store(key_tail.load());
  end_asked.store(false);
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return -1;
  if (child == 0) ExecShell(command, envp.data());
  running.store(true, std::memory_order_release);
  int status = Supervise(child, master);
  running.store(false, std::memory_order_release);
  close(master);
  return status;
}
