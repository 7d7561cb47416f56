// Process helpers of the service managers: running a program from an
// argument vector, recognising a process again by its start time, pidfd
// signalling and waiting, and the clean start of a detached process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vexaport {

struct ProgramResult {
  int spawnError = 0;     // errno when the program could not be started, else 0
  int exitStatus = -1;    // exit status, or -1 when killed by a signal
  std::string output;     // everything it wrote to standard output
};

// Runs argv[0] (a path, not searched in PATH) with the arguments argv[1...],
// this process's environment, standard input from /dev/null, standard output
// captured and standard error inherited. Never goes through a shell. Waits
// for the program to end.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// The start time of process `pid` in clock ticks since boot, which together
// with the pid names one process for good (a pid alone is reused). nullopt
// when there is no such process or it has ended (a zombie).
std::optional<uint64_t> ProcessStartTime(pid_t pid);

// A pidfd for `pid`, or -1 (errno says why). The pidfd keeps naming that
// process even after its pid is reused.
int OpenProcessFd(pid_t pid);
// Sends `signal` through a pidfd. False with errno when it failed.
bool SignalProcessFd(int pidFd, int signal);
// Waits up to `timeout` for the process of a pidfd to end; true when it did.
bool WaitProcessFdEnd(int pidFd, std::chrono::milliseconds timeout);

// In a newly forked process: closes every descriptor above 2 except `keep`.
void CloseDescriptorsExcept(std::initializer_list<int> keep);
// In a newly forked process: standard input, output and error from and to
// /dev/null. False when /dev/null could not be opened.
bool RedirectStandardStreamsToNull();
// In a newly forked process, before exec: every signal to its default
// action and none blocked, as a freshly started program expects.
void ResetSignalHandling();

// Reads one whole record from a SOCK_SEQPACKET socket into `record`,
// waiting at most `timeout`. Returns the bytes read, 0 when the peer closed
// it, -1 on failure or timeout (errno ETIMEDOUT).
ssize_t ReceiveRecord(int fd, void* record, std::size_t size, std::chrono::milliseconds timeout);

// Closes a descriptor on scope exit.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace vexaport
