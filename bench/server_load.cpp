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
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_support.h"
#include "tests/integration/server_process.h"

namespace {

using namespace vexaport::bench;
using vexaport::testing::ServerProcess;

constexpr int kRoundTrips = 2000;
constexpr int kBroadcasts = 100;
constexpr int kListeners = 255;
constexpr int kRepetitions = 5;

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
    LoadRig rig(split ? 1 : 0);
    if (!rig.Started("server_load")) return 1;
    ServerProcess& server = rig.server();
    RedisProcess& redis = rig.redis();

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
      const double mib = static_cast<double>(Measure(server.pid()).rssKb) / 1024.0;
      std::printf("  (c) resident memory with 256 idle sessions: %.1f MiB (goal <= 32 MiB) %s\n", mib,
                  mib <= 32.0 ? "met" : "NOT MET");
      for (int fd : idle) ::close(fd);
    }
  }
  return 0;
}
