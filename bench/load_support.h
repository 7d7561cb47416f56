// What the load tools share: CPU pinning, percentiles, loopback connections
// that read up to a marker, a Redis server started for the purpose, and the
// report line of a paired comparison.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/emulator/emulator_process.h"
#include "tests/integration/server_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport::bench {

using Clock = std::chrono::steady_clock;

// Pins the calling process (and the children it starts later) to one CPU.
void PinTo(int cpu);
double Micros(Clock::duration d);
// The value below which the fraction `p` of `v` lies; 0 for no values.
double Percentile(std::vector<double> v, double p);

// A TCP connection to `port` on loopback from `source`, without Nagle's
// delay, retried for `retryMs` while refused; -1 when it could not be made.
int Connect(uint16_t port, const char* source = "127.0.0.1", int retryMs = 0);

// What a process holds, from /proc: resident memory (-1 once the process
// is gone), threads and open descriptors.
struct ProcessFigures {
  long rssKb = -1;
  int threads = 0;
  int descriptors = 0;
  std::string Text() const;
};
ProcessFigures Measure(pid_t pid);
// Reads from `fd` until `buffer` holds `marker`; consumes through it.
bool ReadThrough(int fd, std::string& buffer, const std::string& marker);
// Reads the first dump a new session sends (17 blocks with the router present).
bool ReadDump(int fd);

// redis-server on loopback, pinned to `cpu`, without persistence; stopped
// with the object.
class RedisProcess {
 public:
  RedisProcess(uint16_t port, int cpu);
  ~RedisProcess();
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  pid_t pid_;
};

// What a load run measures against: the emulated router, the server (logging
// nothing, as in service) and a Redis server, all on `serverCpu`; the
// caller is pinned to CPU 0 afterwards. The servers stop with the object.
class LoadRig {
 public:
  explicit LoadRig(int serverCpu);
  ~LoadRig();
  LoadRig(const LoadRig&) = delete;
  LoadRig& operator=(const LoadRig&) = delete;
  // False (with a message on standard error, naming `tool`) when the server
  // or the router did not start.
  bool Started(const char* tool) const;
  testing::ServerProcess& server() { return *server_; }
  RedisProcess& redis() { return *redis_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::unique_ptr<testing::ServerProcess> server_;
  std::unique_ptr<testing::EmulatorProcess> router_;
  std::unique_ptr<RedisProcess> redis_;
  bool started_ = false;
};

// One repetition's figures: this project's and the reference's.
struct Pair {
  double ours;
  double reference;
};

// One line: both medians and the median of the paired ratios against `goal`.
void Report(const char* what, const std::vector<Pair>& pairs, double goal, const char* reference = "redis");

}  // namespace vexaport::bench
