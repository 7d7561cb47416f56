/*
 * Helpers shared by the load benchmarks: pinning to one CPU, percentiles, loopback TCP connections
 * with Nagle's delay turned off, figures read from /proc, reading a stream up to a marker, a Redis
 * child process and a paired-ratio report. LoadRig pins itself to serverCpu before the server, the
 * emulated router and Redis start, so all three inherit that CPU. It then moves the calling
 * process to CPU 0.
 */
#include "bench/load_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vexaport::bench {

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // Process id 0 selects the caller; threads and processes started later inherit the mask.
  sched_setaffinity(0, sizeof set, &set);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The index is p times the count, capped at the last element: with 10 values, p 0.95 gives index
  // 9, and p 0.5 gives index 5, the upper of the two middle values.
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int Connect(uint16_t port, const char* source, int retryMs) {
  const int fd = testing::ConnectFrom(source, port, retryMs);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string ProcessFigures::Text() const {
  // Integer division rounds down to whole megabytes, and an rssKb of -1, left when no VmRSS line
  // was read, prints as 0 MB.
  return std::to_string(rssKb / 1024) + " MB, " + std::to_string(threads) + " threads, " + std::to_string(descriptors) +
         " fds";
}

ProcessFigures Measure(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The substring keeps the leading spaces and the unit; stol skips the spaces and stops at the
    // first non-digit.
    if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
  }
  std::error_code ec;
  // Each entry under fd is one open descriptor; the error_code form ends the count quietly when
  // the process has gone.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++f.descriptors;
  }
  return f;
}

// Reads from `fd` until `buffer` holds `marker`; consumes through it.
bool ReadThrough(int fd, std::string& buffer, const std::string& marker) {
  char chunk[65536];
  for (;;) {
    // The search covers the whole buffer, so leftover data from an earlier call, or a marker split
    // across two reads, is found.
    const std::size_t at = buffer.find(marker);
    if (at != std::string::npos) {
      // Bytes after the marker stay in buffer for the next call.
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
  // The buffer is local, so anything received after the marker is lost.
  return ReadThrough(fd, buffer, "FRAME BUFFER LOCKS:\n0 U\n\n");
}


RedisProcess::RedisProcess(uint16_t port, int cpu) : port_(port) {
    // The child pins itself, sends stdout and stderr to /dev/null and runs redis-server;
    // _exit(127) is reached only if exec fails.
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
    // Up to 100 tries 50 ms apart, about 5 s; the constructor returns whether or not a connection
    // ever succeeded.
    for (int i = 0; i < 100; ++i) {
      const int fd = Connect(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

RedisProcess::~RedisProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}


void Report(const char* what, const std::vector<Pair>& pairs, double goal, const char* reference) {
  std::vector<double> ratios;
  for (const Pair& p : pairs) ratios.push_back(p.ours / p.reference);
  std::vector<double> v;
  std::vector<double> r;
  for (const Pair& p : pairs) {
    v.push_back(p.ours);
    r.push_back(p.reference);
  }
  // This is the median of the per-pair ratios, which can differ from the ratio of the two medians
  // printed beside it.
  const double ratio = Percentile(ratios, 0.5);
  std::printf("  %-34s vexaport %9.1f us  %s %9.1f us  ratio %.2f (goal <= %.1f) %s\n", what, Percentile(v, 0.5),
              reference, Percentile(r, 0.5), ratio, goal, ratio <= goal ? "met" : "NOT MET");
}

LoadRig::LoadRig(int serverCpu) {
  // The server's log level in service: nothing is written.
  constexpr uint32_t kServiceDebugLevel = 256;
  PinTo(serverCpu);  // children inherit it
  server_ = std::make_unique<testing::ServerProcess>(dir_.path(), kServiceDebugLevel);
  testing::EmulatorOptions options;
  options.deviceDir = server_->DeviceDir();
  router_ = std::make_unique<testing::EmulatorProcess>(options);
  // The server starts only if the router did, and Redis only if both did, so redis() is usable
  // only after Started returns true.
  started_ = router_->Start() && server_->Start();
  if (started_) redis_ = std::make_unique<RedisProcess>(testing::ServerProcess::FreePort(), serverCpu);
  PinTo(0);
}

LoadRig::~LoadRig() {
  redis_.reset();
  server_->Stop();
  router_->Stop();
}

bool LoadRig::Started(const char* tool) const {
  if (!started_) std::fprintf(stderr, "%s: could not start the server and the emulated router\n", tool);
  return started_;
}

}  // namespace vexaport::bench
