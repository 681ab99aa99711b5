#include "host/readings/messages.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::atomic<int> status_line_fd{-1};
std::atomic<bool> status_line_open{false};
std::atomic<bool> status_line_redraw{false};

// Moves to the start of the line and clears it, so that a message replaces
// a status line drawn there without its line end.
constexpr char kClearLine[] = "\r\x1b[K";

void WriteWhole(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    // Nowhere is left to say that standard error failed.
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

// The status line shares the terminal standard error writes to.
bool StatusLineOnStderr() {
  const int fd = status_line_fd.load();
  return fd >= 0 && isatty(STDERR_FILENO) && isatty(fd);
}

}  // namespace

void SayV(const char* format, va_list arguments) {
  // A message of the counter's thread is formatted on the stack: nothing is
  // allocated while measuring, unless a message is longer than this.
  char line[4096];
  constexpr size_t kPrefix = sizeof kClearLine - 1;
  std::memcpy(line, kClearLine, kPrefix);
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(line + kPrefix, sizeof line - kPrefix, format, copy);
  va_end(copy);
  if (length < 0) return;
  std::vector<char> longer;
  char* text = line;
  if (static_cast<size_t>(length) >= sizeof line - kPrefix) {
    longer.resize(kPrefix + static_cast<size_t>(length) + 1);
    std::memcpy(longer.data(), kClearLine, kPrefix);
    std::vsnprintf(longer.data() + kPrefix, longer.size() - kPrefix, format, arguments);
    text = longer.data();
  }
  if (StatusLineOnStderr()) {
    // Always cleared first: the status line may be drawn between this look
    // and the write, and a cleared empty line costs nothing.
    WriteWhole(STDERR_FILENO, text, kPrefix + static_cast<size_t>(length));
    status_line_open.store(false);
    status_line_redraw.store(true);
  } else {
    WriteWhole(STDERR_FILENO, text + kPrefix, static_cast<size_t>(length));
  }
}

void Say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  SayV(format, arguments);
  va_end(arguments);
}

void SetStatusLineOutput(int fd) { status_line_fd.store(fd); }
void NoteStatusLineOpen(bool open) { status_line_open.store(open); }

void EndStatusLine() {
  const int fd = status_line_fd.load();
  if (status_line_open.exchange(false) && fd >= 0) WriteWhole(fd, "\n", 1);
}

bool TakeStatusLineRedraw() { return status_line_redraw.exchange(false); }
