// Load tool for the router server, measured against a Redis server started
// on loopback for the purpose, in one run:
//   (a) round trip of one label change ("ACK" received) against Redis SET,
//       one client: median and p99;
//   (b) from one client's change until all 255 other clients have the
//       broadcast list, against Redis PUBLISH to 255 subscribers;
//   (c) the server's resident memory with 256 idle sessions.
// Latency figures run twice: everything pinned to CPU 0, then the servers on
// CPU 1 and the clients on CPU 0. The project and Redis are measured seconds
// apart within each repetition, and the median of the paired ratios is
// reported.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator/emulator_process.h"
#include "tests/integration/server_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexaport::testing::EmulatorOptions;
using vexaport::testing::EmulatorProcess;
using vexaport::testing::ServerProcess;
using vexaport::testing::TempDir;

constexpr int kRoundTrips = 2000;
constexpr int kBroadcasts = 100;
constexpr int kListeners = 255;
constexpr int kRepetitions = 5;
// The server's log level in service: nothing is written.
constexpr uint32_t kServiceDebugLevel = 256;

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int Connect(uint16_t port, const char* source = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads from `fd` until `buffer` holds `marker`; consumes through it.
bool ReadThrough(int fd, std::string& buffer, const std::string& marker) {
  char chunk[65536];
  for (;;) {
    const std::size_t at = buffer.find(marker);
    if (at != std::string::npos) {
      buffer.erase(0, at + marker.size());
      return true;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Reads the first dump a new session sends (17 blocks with the router present).
bool ReadDump(int fd) {
  std::string buffer;
  return ReadThrough(fd, buffer, "FRAME BUFFER LOCKS:\n0 U\n\n");
}

std::vector<double> VexaportRoundTrips(uint16_t port) {
  const int fd = Connect(port, "127.0.0.2");
  ReadDump(fd);
  std::vector<double> us;
  std::string buffer;
  for (int i = 0; i < kRoundTrips; ++i) {
    const std::string block = "INPUT LABELS:\n0 Label " + std::to_string(i) + "\n\n";
    const auto start = Clock::now();
    ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
    ReadThrough(fd, buffer, "ACK\n\n");
    us.push_back(Micros(Clock::now() - start));
    ReadThrough(fd, buffer, "\n11 Device 12\n\n");  // the broadcast list that follows
  }
  ::close(fd);
  return us;
}

std::vector<double> RedisRoundTrips(uint16_t port) {
  const int fd = Connect(port);
  std::vector<double> us;
  std::string buffer;
  for (int i = 0; i < kRoundTrips; ++i) {
    const std::string value = "Label " + std::to_string(i);
    const std::string command = "*3\r\n$3\r\nSET\r\n$8\r\nSource 0\r\n$" + std::to_string(value.size()) + "\r\n" + value + "\r\n";
    const auto start = Clock::now();
    ::send(fd, command.data(), command.size(), MSG_NOSIGNAL);
    ReadThrough(fd, buffer, "+OK\r\n");
    us.push_back(Micros(Clock::now() - start));
  }
  ::close(fd);
  return us;
}

// Waits until every listener has received `marker` once. Uses epoll, so a
// wake-up costs what is ready, not a walk over every listener.
void AwaitAll(std::vector<int>& fds, std::vector<std::string>& buffers, const std::string& marker) {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &event);
  }
  std::size_t left = fds.size();
  char chunk[65536];
  epoll_event ready[64];
  while (left > 0) {
    const int n = ::epoll_wait(poller, ready, 64, 5000);
    if (n <= 0) break;
    for (int k = 0; k < n; ++k) {
      const std::size_t i = ready[k].data.u64;
      const ssize_t got = ::recv(fds[i], chunk, sizeof chunk, 0);
      bool done = got <= 0;
      if (!done) {
        buffers[i].append(chunk, static_cast<std::size_t>(got));
        const std::size_t at = buffers[i].find(marker);
        if (at != std::string::npos) {
          buffers[i].erase(0, at + marker.size());
          done = true;
        }
      }
      if (done) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fds[i], nullptr);
        --left;
      }
    }
  }
  ::close(poller);
}

std::vector<double> VexaportFanOut(uint16_t port) {
  std::vector<int> listeners;
  for (int i = 0; i < kListeners; ++i) {
    listeners.push_back(Connect(port, "127.0.0.3"));
    ReadDump(listeners.back());
  }
  std::vector<std::string> buffers(listeners.size());
  const int sender = Connect(port, "127.0.0.2");
  ReadDump(sender);
  std::vector<double> us;
  std::string senderBuffer;
  for (int i = 0; i < kBroadcasts; ++i) {
    const std::string block = "INPUT LABELS:\n1 Fan " + std::to_string(i) + "\n\n";
    const auto start = Clock::now();
    ::send(sender, block.data(), block.size(), MSG_NOSIGNAL);
    AwaitAll(listeners, buffers, "\n11 Device 12\n\n");
    us.push_back(Micros(Clock::now() - start));
    ReadThrough(sender, senderBuffer, "\n11 Device 12\n\n");
  }
  for (int fd : listeners) ::close(fd);
  ::close(sender);
  return us;
}

std::vector<double> RedisFanOut(uint16_t port) {
  std::vector<int> listeners;
  std::vector<std::string> buffers(kListeners);
  for (int i = 0; i < kListeners; ++i) {
    listeners.push_back(Connect(port));
    const std::string subscribe = "*2\r\n$9\r\nSUBSCRIBE\r\n$6\r\nlabels\r\n";
    ::send(listeners.back(), subscribe.data(), subscribe.size(), MSG_NOSIGNAL);
    ReadThrough(listeners.back(), buffers[static_cast<std::size_t>(i)], ":1\r\n");
  }
  const int publisher = Connect(port);
  std::vector<double> us;
  std::string publisherBuffer;
  for (int i = 0; i < kBroadcasts; ++i) {
    // About the size of the INPUT LABELS list the server broadcasts.
    const std::string payload(150, 'x');
    const std::string command = "*3\r\n$7\r\nPUBLISH\r\n$6\r\nlabels\r\n$" + std::to_string(payload.size()) + "\r\n" + payload + "\r\n";
    const auto start = Clock::now();
    ::send(publisher, command.data(), command.size(), MSG_NOSIGNAL);
    AwaitAll(listeners, buffers, payload + "\r\n");
    us.push_back(Micros(Clock::now() - start));
    ReadThrough(publisher, publisherBuffer, "\r\n");
  }
  for (int fd : listeners) ::close(fd);
  ::close(publisher);
  return us;
}

class RedisProcess {
 public:
  RedisProcess(uint16_t port, int cpu) : port_(port) {
    pid_ = ::fork();
    if (pid_ == 0) {
      PinTo(cpu);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string p = std::to_string(port);
      ::execlp("redis-server", "redis-server", "--port", p.c_str(), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
               "--maxclients", "1000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      const int fd = Connect(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~RedisProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  pid_t pid_;
};

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Pair {
  double vexaport;
  double redis;
};

void Report(const char* what, const std::vector<Pair>& pairs, double goal) {
  std::vector<double> ratios;
  for (const Pair& p : pairs) ratios.push_back(p.vexaport / p.redis);
  std::vector<double> v;
  std::vector<double> r;
  for (const Pair& p : pairs) {
    v.push_back(p.vexaport);
    r.push_back(p.redis);
  }
  const double ratio = Percentile(ratios, 0.5);
  std::printf("  %-34s vexaport %9.1f us  redis %9.1f us  ratio %.2f (goal <= %.1f) %s\n", what, Percentile(v, 0.5),
              Percentile(r, 0.5), ratio, goal, ratio <= goal ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  // --broadcast-only [same|split]: the broadcast alone, for profiling, on
  // one CPU or split (the default).
  const bool broadcastOnly = argc > 1 && std::strcmp(argv[1], "--broadcast-only") == 0;
  const bool sameOnly = broadcastOnly && argc > 2 && std::strcmp(argv[2], "same") == 0;
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("Vexaport server load, against Redis on loopback (%d repetitions)\n", kRepetitions);
  for (const bool split : {false, true}) {
    if (broadcastOnly && split == sameOnly) continue;
    const int serverCpu = split ? 1 : 0;
    PinTo(serverCpu);  // children inherit it
    TempDir dir;
    ServerProcess server(dir.path(), kServiceDebugLevel);
    EmulatorProcess router([&] { EmulatorOptions o; o.deviceDir = server.DeviceDir(); return o; }());
    if (!router.Start() || !server.Start()) {
      std::fprintf(stderr, "server_load: could not start the server and the emulated router\n");
      return 1;
    }
    RedisProcess redis(ServerProcess::FreePort(), serverCpu);
    PinTo(0);

    std::vector<Pair> median;
    std::vector<Pair> p99;
    std::vector<Pair> fanOut;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      if (broadcastOnly) {
        fanOut.push_back({Percentile(VexaportFanOut(server.port()), 0.5), Percentile(RedisFanOut(redis.port()), 0.5)});
        continue;
      }
      const auto v = VexaportRoundTrips(server.port());
      const auto r = RedisRoundTrips(redis.port());
      median.push_back({Percentile(v, 0.5), Percentile(r, 0.5)});
      p99.push_back({Percentile(v, 0.99), Percentile(r, 0.99)});
      fanOut.push_back({Percentile(VexaportFanOut(server.port()), 0.5), Percentile(RedisFanOut(redis.port()), 0.5)});
    }
    std::printf("%s\n", split ? "servers on CPU 1, clients on CPU 0:" : "everything on CPU 0:");
    if (!broadcastOnly) {
      Report("(a) label change round trip, p50", median, 1.5);
      Report("(a) label change round trip, p99", p99, 1.5);
    }
    Report("(b) broadcast to 255 clients, p50", fanOut, 2.0);

    if (!split) {
      std::vector<int> idle;
      for (int i = 0; i < 256; ++i) {
        idle.push_back(Connect(server.port(), "127.0.0.4"));
        ReadDump(idle.back());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const double mib = static_cast<double>(ResidentKiB(server.pid())) / 1024.0;
      std::printf("  (c) resident memory with 256 idle sessions: %.1f MiB (goal <= 32 MiB) %s\n", mib,
                  mib <= 32.0 ? "met" : "NOT MET");
      for (int fd : idle) ::close(fd);
    }
    server.Stop();
    router.Stop();
  }
  return 0;
}
