// The SCPI server over loopback TCP with real sockets: answers, the bounds
// (clients, line length, idle time, a client that stops reading or goes
// away mid-answer) and the address rules. The test thread plays the
// counter's thread, handing readings over as the counter does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/remote/scpi_server.h"
#include "tests/support/fixture.h"

namespace {

// Long enough for any machine, however loaded: a test waits this long only
// when something is wrong.
constexpr int kPatienceMs = 60'000;

class Peer {
 public:
  explicit Peer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // One answer line; "" and closed() when the server closed the connection
  // (or nothing came within wait_ms).
  std::string Line(int wait_ms = kPatienceMs) {
    for (;;) {
      const size_t end = input_.find('\n');
      if (end != std::string::npos) {
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) return "";
      char chunk[65536];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        return "";
      }
      input_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string& line) { return Send(line + "\n") ? Line() : ""; }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string input_;
};

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::FreshMachine();
    ServerSetup();
  }
  void ServerSetup(int idle_ms = kScpiIdleSeconds * 1000) {
    ScpiServerSetup setup;
    setup.port = 0;
    setup.idle_ms = idle_ms;
    setup.instrument.input = "tone:1000";
    std::string error;
    server_ = StartScpiServer(setup, &error);
    ASSERT_TRUE(server_) << error;
    port_ = ScpiServerPort(*server_);
  }
  // A full gate of the counter screen reading hz, handed over as the
  // counter's thread does.
  void Feed(double hz) {
    ReadingSnapshot r;
    r.serial = ++serial_;
    r.view = ProgramView::Counter;
    r.has_hires = true;
    r.hires_hz = hz;
    ScpiServerReading(server_.get(), r);
  }
  ScpiServerHandle server_;
  int port_ = 0;
  uint64_t serial_ = 0;
};

TEST_F(Server, AnswersAndMeasures) {
  Peer peer(port_);
  ASSERT_TRUE(peer.connected());
  EXPECT_EQ(peer.Ask("*IDN?"), "Zentrolo,AF counter,0,1.5");
  EXPECT_EQ(peer.Ask("*idn?\r"), "Zentrolo,AF counter,0,1.5");
  ASSERT_TRUE(peer.Send("MEAS:FREQ?\n"));
  // Readings come until one answers: the one the server waited for.
  std::string answer;
  for (double hz = 1000; answer.empty() && hz < 1e6; hz += 1) {
    Feed(hz);
    answer = peer.Line(5);
  }
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(peer.Ask("FETC?"), answer);
  EXPECT_EQ(peer.Ask("SYST:ERR?"), "0,\"No error\"");
}

TEST_F(Server, TheNinthClientIsRefused) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kScpiMostClients; ++i) {
    peers.push_back(std::make_unique<Peer>(port_));
    EXPECT_EQ(peers.back()->Ask("SYST:VERS?"), "1999.0") << "client " << i + 1;
  }
  Peer ninth(port_);
  EXPECT_EQ(ninth.Ask("SYST:VERS?"), "");
  EXPECT_TRUE(ninth.closed());
  peers.front()->Close();
  // Its place is free once the server has seen it go.
  std::string answer;
  while (answer.empty()) {
    Peer again(port_);
    answer = again.Ask("SYST:VERS?");
  }
  EXPECT_EQ(answer, "1999.0");
}

TEST_F(Server, ALineLongerThanTheLimitClosesItsConnection) {
  Peer longest(port_), longer(port_), endless(port_), other(port_);
  std::string line = "SYST:VERS?";
  line.resize(kScpiLongestLine, ' ');
  EXPECT_EQ(longest.Ask(line), "1999.0");
  EXPECT_EQ(longer.Ask(line + " "), "");
  EXPECT_TRUE(longer.closed());
  // No terminator at all: closed once the limit is passed.
  ASSERT_TRUE(endless.Send(std::string(3 * kScpiLongestLine, 'A')));
  EXPECT_EQ(endless.Line(), "");
  EXPECT_TRUE(endless.closed());
  EXPECT_EQ(other.Ask("SYST:VERS?"), "1999.0");
}

// Garbage, a client that never reads its answers and one that goes away
// while it waits for readings: the others are served, the counter's
// readings go on and the buffer holds every one of them, in order.
TEST_F(Server, NoClientHoldsTheOthersOrChangesAReading) {
  Peer garbage(port_), silent(port_), leaving(port_), reader(port_);
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>((i * 7919) % 251 + 1);
  for (size_t at = 0; at < noise.size(); at += 1000) noise[at] = '\n';
  ASSERT_TRUE(garbage.Send(noise + "\n"));
  std::string many;
  for (int i = 0; i < 12000; ++i) many += "*IDN?\n";
  ASSERT_TRUE(silent.Send(many));
  ASSERT_TRUE(leaving.Send("DATA:REM? 50,WAIT\n"));
  leaving.Close();
  for (int i = 0; i < 40; ++i) Feed(1000 + i);
  EXPECT_EQ(reader.Ask("*IDN?"), "Zentrolo,AF counter,0,1.5");
  // The readings are in once the server has taken all forty.
  while (reader.Ask("DATA:POIN?") != "40") {
  }
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += (i ? "," : "") + ScpiNumber(1000 + i);
  EXPECT_EQ(reader.Ask("DATA:REM? 40"), expected);
  EXPECT_EQ(reader.Ask("SYST:ERR?"), "0,\"No error\"");
}

class IdleServer : public Server {
 protected:
  void SetUp() override {
    fixture::FreshMachine();
    ServerSetup(200);
  }
};

TEST_F(IdleServer, AnIdleClientIsDroppedButOneWaitingForTheCounterIsNot) {
  Peer idle(port_), waiting(port_);
  EXPECT_EQ(idle.Ask("SYST:VERS?"), "1999.0");
  ASSERT_TRUE(waiting.Send("DATA:REM? 1,WAIT\n"));
  EXPECT_EQ(idle.Line(), "");
  EXPECT_TRUE(idle.closed());
  // Well past the idle time, the waiting one is still there.
  EXPECT_EQ(waiting.Line(1000), "");
  EXPECT_FALSE(waiting.closed());
  Feed(1234);
  EXPECT_EQ(waiting.Line(), ScpiNumber(1234));
}

TEST(ScpiAddress, PortAloneMeansLoopback) {
  struct Case {
    const char* text;
    bool valid;
    const char* address;
    int port;
    bool loopback;
  } cases[] = {
      {"5025", true, "127.0.0.1", 5025, true},
      {"0", true, "127.0.0.1", 0, true},
      {"127.0.0.2:6000", true, "127.0.0.2", 6000, true},
      {"0.0.0.0:5025", true, "0.0.0.0", 5025, false},
      {"192.168.1.20:5025", true, "192.168.1.20", 5025, false},
      {"[::1]:5025", true, "::1", 5025, true},
      {"[::]:5025", true, "::", 5025, false},
      {"localhost:5025", false, "", 0, false},
      {"65536", false, "", 0, false},
      {"-1", false, "", 0, false},
      {"", false, "", 0, false},
      {"1.2.3:5025", false, "", 0, false},
      {"::1:5025", false, "", 0, false},
      {"[::1]5025", false, "", 0, false},
  };
  for (const auto& c : cases) {
    std::string address, error;
    int port = -1;
    EXPECT_EQ(ParseScpiAddress(c.text, &address, &port, &error), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(address, c.address) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(IsLoopbackAddress(address), c.loopback) << c.text;
  }
}

TEST(ScpiAddress, APortInUseIsSaidAtTheStart) {
  ScpiServerSetup setup;
  setup.port = 0;
  std::string error;
  ScpiServerHandle first = StartScpiServer(setup, &error);
  ASSERT_TRUE(first) << error;
  setup.port = ScpiServerPort(*first);
  ScpiServerHandle second = StartScpiServer(setup, &error);
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
  // The program says so before anything runs, and ends with status 2.
  fixture::WorkDir dir;
  std::string out, err;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 1s --scpi " +
                                       std::to_string(setup.port),
                                   &out, &err),
            2);
  EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + std::to_string(setup.port) + ": Address already in use"),
            std::string::npos)
      << err;
}

}  // namespace
