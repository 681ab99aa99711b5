// What eight SCPI clients cost the counter: the program itself as a child
// process playing a file in real time (the paced clock) with its server on,
// once without a client and once with eight polling FETC? as fast as they
// can from this process; its user plus system time over wall time each
// time, the answers a second, and whether the two logs are byte for byte
// the same.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "tests/support/child_process.h"

namespace {

constexpr int kRate = 48000;
constexpr int kRunSeconds = 10;
constexpr double kToneHz = 1000;
constexpr int kClients = 8;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The port the program said it listens on; 0 until it has.
int SaidPort(const std::string& err_path) {
  std::smatch found;
  const std::string said = Slurp(err_path);
  if (!std::regex_search(said, found, std::regex("SCPI server on 127\\.0\\.0\\.1:([0-9]+)"))) return 0;
  return std::stoi(found[1].str());
}

// One client: FETC? and its answer, again and again, until the server
// closes the connection as the run ends.
void Poll(int port, std::atomic<int64_t>* answers) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  const char ask[] = "FETC?\n";
  char chunk[256];
  for (;;) {
    if (send(fd, ask, sizeof ask - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ask - 1)) break;
    bool line = false;
    while (!line) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        close(fd);
        return;
      }
      for (ssize_t i = 0; i < n; ++i) line = line || chunk[i] == '\n';
    }
    answers->fetch_add(1, std::memory_order_relaxed);
  }
  close(fd);
}

struct Run {
  bool ok = false;
  double cpu_share = 0;
  double wall_s = 0;
  std::string log;
};

Run RunWithClients(int clients, std::atomic<int64_t>* answers) {
  Run run;
  // Each run's own files: the port said is never an earlier run's.
  const std::string log = "scpi-log-" + std::to_string(clients) + ".csv", err = "scpi-err-" + std::to_string(clients) + ".txt";
  std::remove(err.c_str());
  fixture::ChildSpec spec = fixture::ProgramSpec({"--input=wav:scpi.wav", "--display=none",
                                                  "--run-for=" + std::to_string(kRunSeconds) + "s", "--scpi=0",
                                                  "--log=" + log});
  spec.err = err;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fixture::StartChild(spec);
  if (pid < 0) return run;
  std::vector<std::thread> threads;
  if (clients > 0 && fixture::WaitFor([&] { return SaidPort(err) != 0; }, std::chrono::seconds(10))) {
    const int port = SaidPort(err);
    for (int i = 0; i < clients; ++i) threads.emplace_back(Poll, port, answers);
  }
  int status = 0;
  rusage used{};
  const bool ended = wait4(pid, &status, 0, &used) == pid;
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (std::thread& t : threads) t.join();
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  run.cpu_share = (seconds(used.ru_utime) + seconds(used.ru_stime)) / run.wall_s;
  run.log = Slurp(log);
  run.ok = static_cast<int>(threads.size()) == clients;
  return run;
}

}  // namespace

ScpiClientsResult MeasureScpiClients() {
  ScpiClientsResult result;
  EnterDataDirectory();
  if (!WriteSine("scpi.wav", kRate, kRunSeconds + 2, kToneHz)) return result;
  std::atomic<int64_t> none{0}, answers{0};
  const Run alone = RunWithClients(0, &none);
  const Run watched = RunWithClients(kClients, &answers);
  if (!alone.ok || !watched.ok) return result;
  result.ran = true;
  result.alone_cpu_share = alone.cpu_share;
  result.clients_cpu_share = watched.cpu_share;
  result.fetches_per_s = static_cast<double>(answers.load()) / watched.wall_s;
  result.logs_equal = alone.log == watched.log && !alone.log.empty();
  std::printf("scpi: %d clients, %.0f FETC? answers a second; the program's CPU %.3f of a core with them, %.3f "
              "without; logs %s\n",
              kClients, result.fetches_per_s, result.clients_cpu_share, result.alone_cpu_share,
              result.logs_equal ? "byte for byte the same" : "DIFFERENT");
  return result;
}
