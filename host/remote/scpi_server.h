// The SCPI server: raw TCP, one newline-terminated line per program
// message, on a thread of its own. It reads only the readings the counter
// hands it and hands the counter its requests (counter_link.h), so nothing
// a client does or fails to do can hold the counter.
//
// Bounded in every way: at most kScpiMostClients connections (one more is
// accepted and closed at once), a line of at most kScpiLongestLine bytes (a
// longer one closes its connection), a client dropped after kScpiIdleSeconds
// without a byte either way unless it waits for the counter, and a client
// that stops reading gets no more of its lines run until its answers have
// gone (sockets are written without blocking and never raise SIGPIPE).
#pragma once
#include <memory>
#include <string>

#include "host/readings/readings.h"
#include "host/remote/scpi_instrument.h"

constexpr int kScpiMostClients = 8;
constexpr size_t kScpiLongestLine = 4096;
constexpr int kScpiIdleSeconds = 300;
constexpr int kScpiDefaultPort = 5025;

struct ScpiServerSetup {
  std::string address = "127.0.0.1";   // IPv4 dotted quad, or IPv6 in brackets' place
  int port = kScpiDefaultPort;         // 0: one the system picks
  ScpiSetup instrument;
  int idle_ms = kScpiIdleSeconds * 1000;
};

// "[ADDRESS:]PORT": the port alone means 127.0.0.1; ADDRESS is an IPv4
// address or an IPv6 one in brackets ([::1]:5025). False with *error saying
// why.
bool ParseScpiAddress(const std::string& text, std::string* address, int* port, std::string* error);
// Whether an address reaches only this machine.
bool IsLoopbackAddress(const std::string& address);

struct ScpiServer;
struct ScpiServerDeleter {
  void operator()(ScpiServer* server) const;
};
using ScpiServerHandle = std::unique_ptr<ScpiServer, ScpiServerDeleter>;

// Binds and listens now, so that a port in use is said before the run
// begins, and starts the server's thread. Null with *error saying why.
ScpiServerHandle StartScpiServer(const ScpiServerSetup& setup, std::string* error);
// The port it listens on (the one the system picked for port 0).
int ScpiServerPort(const ScpiServer& server);
// Counter's thread, each reading the log gets (between gates).
void ScpiServerReading(ScpiServer* server, const ReadingSnapshot& reading);
// Every connection closed and the thread ended; the handle's deleter does
// the same.
void StopScpiServer(ScpiServer* server);
