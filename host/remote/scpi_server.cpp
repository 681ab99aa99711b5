#include "host/remote/scpi_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>
#include <vector>

namespace {

// A client may have this much of its input waiting while a line of it is
// under way, and this much of its answers unsent before no more of its
// lines are run; it is then not read until they have gone.
constexpr size_t kMostWaitingInput = 16 * kScpiLongestLine;
constexpr size_t kMostUnsentOutput = 64 * 1024;
constexpr size_t kReadChunk = 4096;

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Connection {
  int fd = -1;
  ScpiClient client;
  std::string input;
  std::string output;
  int64_t active_ms = 0;   // the last byte either way
};

}  // namespace

struct ScpiServer {
  ScpiServerSetup setup;
  int listen_fd = -1;
  int wake_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  CounterLink link;
  ScpiInstrument instrument;
  std::list<Connection> connections;
  std::thread thread;
};

namespace {

bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::stoi(text);
  return *port <= 65535;
}

void Close(ScpiServer* s, std::list<Connection>::iterator it) {
  ScpiRemoveClient(&s->instrument, &it->client);
  close(it->fd);
  s->connections.erase(it);
}

void Accept(ScpiServer* s) {
  for (;;) {
    const int fd = accept4(s->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (static_cast<int>(s->connections.size()) >= kScpiMostClients) {
      close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s->connections.emplace_back();
    Connection& c = s->connections.back();
    c.fd = fd;
    c.active_ms = MonotonicMs();
    ScpiAddClient(&s->instrument, &c.client);
  }
}

// Runs the client's lines while it has whole ones and its answers are
// being taken; false when a line was too long (the connection goes).
bool RunLines(ScpiServer* s, Connection* c) {
  for (;;) {
    if (ScpiLineUnderWay(c->client)) {
      if (!ScpiRunLine(&s->instrument, &c->client)) return true;
      if (!c->client.answers.empty()) c->output += c->client.answers + "\n";
      c->client.answers.clear();
    }
    if (c->output.size() >= kMostUnsentOutput) return true;
    const size_t end = c->input.find('\n');
    if (end == std::string::npos) return c->input.size() <= kScpiLongestLine;
    if (end > kScpiLongestLine) return false;
    std::string line = c->input.substr(0, end);
    c->input.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ScpiStartLine(&c->client, line);
  }
}

// False when the peer has gone or the socket failed.
bool Receive(Connection* c) {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c->input.append(chunk, static_cast<size_t>(n));
    c->active_ms = MonotonicMs();
    if (c->input.size() >= kMostWaitingInput) return true;
  }
}

bool Send(Connection* c) {
  while (!c->output.empty()) {
    const ssize_t n = send(c->fd, c->output.data(), c->output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c->output.erase(0, static_cast<size_t>(n));
    c->active_ms = MonotonicMs();
  }
  return true;
}

bool WaitsForCounter(const Connection& c) { return ScpiLineUnderWay(c.client); }

// Every reading the counter handed over; then the lines that waited for one.
void TakeReadings(ScpiServer* s) {
  uint64_t count = 0;
  if (read(s->wake_fd, &count, sizeof count) < 0) errno = 0;
  CounterEntry entry;
  while (LinkTake(&s->link, &entry)) ScpiReading(&s->instrument, entry);
  const uint64_t dropped = s->link.dropped.load(std::memory_order_relaxed);
  if (dropped != s->instrument.dropped_seen) {
    s->instrument.dropped_seen = dropped;
    ScpiReadingsLost(&s->instrument);
  }
  ScpiCheckOperations(&s->instrument);
}

// How long poll may sleep: until the next client falls idle.
int PollTimeoutMs(const ScpiServer* s, int64_t now_ms) {
  int64_t soonest = -1;
  for (const Connection& c : s->connections) {
    if (WaitsForCounter(c)) continue;
    const int64_t left = c.active_ms + s->setup.idle_ms - now_ms;
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return soonest < 0 ? -1 : static_cast<int>(std::max<int64_t>(soonest, 0) + 1);
}

void Serve(ScpiServer* s) {
  std::vector<pollfd> fds;
  while (!s->stopping.load()) {
    fds.clear();
    fds.push_back({s->wake_fd, POLLIN, 0});
    fds.push_back({s->listen_fd, POLLIN, 0});
    for (const Connection& c : s->connections) {
      short events = 0;
      if (c.input.size() < kMostWaitingInput) events |= POLLIN;
      if (!c.output.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
    if (poll(fds.data(), fds.size(), PollTimeoutMs(s, MonotonicMs())) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) TakeReadings(s);
    if (fds[1].revents & POLLIN) Accept(s);
    const int64_t now_ms = MonotonicMs();
    size_t i = 2;
    for (auto it = s->connections.begin(); it != s->connections.end(); ++i) {
      Connection& c = *it;
      // A connection accepted in this round has no entry in fds yet.
      const short revents = i < fds.size() && fds[i].fd == c.fd ? fds[i].revents : 0;
      bool alive = !(revents & (POLLERR | POLLNVAL));
      if (alive && (revents & (POLLIN | POLLHUP))) alive = Receive(&c);
      if (alive) alive = RunLines(s, &c) && Send(&c);
      if (alive && !WaitsForCounter(c) && now_ms - c.active_ms >= s->setup.idle_ms) alive = false;
      auto next = std::next(it);
      if (!alive) Close(s, it);
      it = next;
    }
  }
}

bool Bind(ScpiServer* s, std::string* error) {
  const std::string& address = s->setup.address;
  const bool six = address.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (six) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(s->setup.port));
    if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) {
      *error = "is no IPv6 address";
      return false;
    }
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(s->setup.port));
    if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) {
      *error = "is no IPv4 address";
      return false;
    }
    length = sizeof *a;
  }
  s->listen_fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (s->listen_fd < 0 || setsockopt(s->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(s->listen_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(s->listen_fd, 16) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&storage), &length);
  s->port = ntohs(six ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return true;
}

void Release(ScpiServer* s) {
  for (Connection& c : s->connections) close(c.fd);
  s->connections.clear();
  s->instrument.clients.clear();
  if (s->listen_fd >= 0) close(s->listen_fd);
  if (s->wake_fd >= 0) close(s->wake_fd);
  s->listen_fd = s->wake_fd = -1;
}

}  // namespace

bool ParseScpiAddress(const std::string& text, std::string* address, int* port, std::string* error) {
  std::string port_text = text;
  *address = "127.0.0.1";
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) {
      *error = "an IPv6 address goes in brackets before the port, as [::1]:5025";
      return false;
    }
    *address = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else if (text.find(':') != std::string::npos) {
    *address = text.substr(0, text.rfind(':'));
    port_text = text.substr(text.rfind(':') + 1);
    if (address->find(':') != std::string::npos) {
      *error = "an IPv6 address goes in brackets before the port, as [::1]:5025";
      return false;
    }
  }
  if (!ParsePort(port_text, port)) {
    *error = "the port is a number from 0 to 65535 (0: any free one)";
    return false;
  }
  in6_addr six{};
  in_addr four{};
  const bool valid = address->find(':') != std::string::npos ? inet_pton(AF_INET6, address->c_str(), &six) == 1
                                                             : inet_pton(AF_INET, address->c_str(), &four) == 1;
  if (!valid) {
    *error = "the address is an IPv4 address (127.0.0.1) or an IPv6 one in brackets ([::1]), not a name";
    return false;
  }
  return true;
}

bool IsLoopbackAddress(const std::string& address) {
  in_addr four{};
  if (inet_pton(AF_INET, address.c_str(), &four) == 1) return (ntohl(four.s_addr) >> 24) == 127;
  in6_addr six{};
  return inet_pton(AF_INET6, address.c_str(), &six) == 1 && IN6_IS_ADDR_LOOPBACK(&six);
}

ScpiServerHandle StartScpiServer(const ScpiServerSetup& setup, std::string* error) {
  ScpiServerHandle server(new ScpiServer);
  ScpiServer* s = server.get();
  s->setup = setup;
  std::string why;
  if (!Bind(s, &why)) {
    *error = "cannot listen on " + setup.address + ":" + std::to_string(setup.port) + ": " + why;
    Release(s);
    return nullptr;
  }
  s->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->wake_fd < 0) {
    *error = std::string("cannot make the server's wake-up: ") + std::strerror(errno);
    Release(s);
    return nullptr;
  }
  s->link.wake_fd = s->wake_fd;
  ScpiStart(&s->instrument, setup.instrument, &s->link);
  s->thread = std::thread(Serve, s);
  return server;
}

int ScpiServerPort(const ScpiServer& server) { return server.port; }

void ScpiServerReading(ScpiServer* server, const ReadingSnapshot& reading) { LinkReading(&server->link, reading); }

void StopScpiServer(ScpiServer* server) {
  if (!server->thread.joinable()) return;
  server->stopping.store(true);
  const uint64_t one = 1;
  if (write(server->wake_fd, &one, sizeof one) < 0) errno = 0;
  server->thread.join();
  Release(server);
}

void ScpiServerDeleter::operator()(ScpiServer* server) const {
  StopScpiServer(server);
  if (server->listen_fd >= 0 || server->wake_fd >= 0) Release(server);
  delete server;
}
