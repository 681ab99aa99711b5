#include "host/inputs/standard_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/readings/messages.h"
#include "pc/cpu.h"

namespace {

constexpr size_t kRelayBytes = 65536;
// How often a relay that waits on either end looks whether it must stop.
constexpr int kLookMs = 50;

const char* const kPipeIn = "pipe a recording in, e.g. sox tone.wav -t wav - | zentrolo --input wav:-";

int CopyOf(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool ReadsNothingInstead() {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return false;
  const bool put = dup2(null, STDIN_FILENO) == STDIN_FILENO;
  close(null);
  return put;
}

}  // namespace

std::unique_ptr<StandardInputHold> StandardInputHold::Take(std::string* error) {
  std::unique_ptr<StandardInputHold> hold(new StandardInputHold);
  hold->saved_ = CopyOf(STDIN_FILENO);
  struct stat facts{};
  if (hold->saved_ < 0 || fstat(hold->saved_, &facts) != 0) {
    *error = std::string("wav:- reads standard input, which is not open (") + std::strerror(errno) + "): " + kPipeIn;
    return nullptr;
  }
  if (isatty(hold->saved_)) {
    *error = std::string("wav:- reads a recording from standard input, which is a terminal here: ") + kPipeIn;
    return nullptr;
  }
  hold->piped_ = !S_ISREG(facts.st_mode);
  if (hold->piped_) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      *error = std::string("wav:- cannot relay standard input: ") + std::strerror(errno);
      return nullptr;
    }
    hold->read_fd_ = ends[0];
    hold->write_fd_ = ends[1];
  } else {
    hold->read_fd_ = CopyOf(hold->saved_);
  }
  if (hold->read_fd_ < 0 || !ReadsNothingInstead()) {
    *error = std::string("wav:- cannot take standard input: ") + std::strerror(errno);
    return nullptr;
  }
  if (hold->piped_) hold->relay_ = std::thread([h = hold.get()] { h->Relay(); });
  return hold;
}

StandardInputHold::~StandardInputHold() {
  Stop();
  if (write_fd_ >= 0) close(write_fd_);
  if (read_fd_ >= 0) close(read_fd_);
  if (saved_ >= 0) {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
}

void StandardInputHold::Stop() {
  stop_.store(true);
  if (relay_.joinable()) relay_.join();
}

int StandardInputHold::ReadFd() {
  const int fd = read_fd_;
  read_fd_ = -1;
  return fd;
}

bool StandardInputHold::Stopping() const { return stop_.load() || pc::Cpu.abort_status.load() != 0; }

// The recording's bytes as they come; the socket is shut at the end of the
// stream, on a read error (the recording ends there) or when the run ends,
// and libsndfile then reads the end of its stream. The descriptor itself
// stays open until the hold ends: the program may look at its descriptors
// meanwhile (an output's target against the files it has open).
void StandardInputHold::Relay() {
  std::vector<char> buffer(kRelayBytes);
  while (!Stopping()) {
    struct pollfd in{saved_, POLLIN, 0};
    if (poll(&in, 1, kLookMs) <= 0) continue;
    const ssize_t got = read(saved_, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) Say("zentrolo: standard input cannot be read on (%s): the recording ends there\n", std::strerror(errno));
    if (got <= 0 || !Pass(buffer.data(), static_cast<size_t>(got))) break;
  }
  shutdown(write_fd_, SHUT_WR);
}

// False when the reader has gone (the input closed) or the run ends. No
// SIGPIPE: a closed reader is an end, not a fault.
bool StandardInputHold::Pass(const char* bytes, size_t count) {
  while (count > 0) {
    if (Stopping()) return false;
    struct pollfd out{write_fd_, POLLOUT, 0};
    if (poll(&out, 1, kLookMs) <= 0) continue;
    const ssize_t put = send(write_fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put < 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}
