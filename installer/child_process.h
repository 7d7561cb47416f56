// A program started with an argument vector (never through a shell), for
// the server commands and the firewall backend.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexaport::installer {

class ChildProcess {
 public:
  // Starts `program` with the arguments {program, args...} in a session of
  // its own, detached from any terminal. Its standard input reads `input`
  // (/dev/null when empty); its standard output and error go to an
  // anonymous file that Output() reads, so a child that outlives the caller
  // never blocks on a pipe. It inherits no other descriptor and starts with
  // default signal handling. nullopt, with errno in *error, when the
  // program could not be started (missing, not executable, ...).
  static std::optional<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                           std::string_view input, int* error);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes this side's descriptors. A process still running is left
  // running.
  ~ChildProcess();

  pid_t Pid() const { return pid_; }

  // Waits until the process ends or `limit` has passed. The wait status
  // (as waitpid() gives it) when it ended; nullopt while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds limit);

  // Ends a process that still runs (SIGKILL) and collects it.
  void Kill();

  // What the process has written so far, at most `maxBytes` of it.
  std::string Output(std::size_t maxBytes) const;

 private:
  ChildProcess(pid_t pid, int outputFd, int pidFd) : pid_(pid), outputFd_(outputFd), pidFd_(pidFd) {}

  pid_t pid_;
  int outputFd_;
  int pidFd_;  // -1 when the kernel has no process descriptors
  std::optional<int> status_;
};

// The program's wait status as an exit code: the exit status, or 128 plus
// the signal that ended it.
int ExitCodeOf(int waitStatus);

struct ChildResult {
  int exitCode = -1;  // as ExitCodeOf() gives it
  std::string output;
};

// Starts `program` as Start() does, waits at most `limit` for it to end and
// reads at most `maxOutputBytes` of what it wrote. A process that outlasts
// the limit is killed. nullopt when it could not be started or did not end
// in time.
std::optional<ChildResult> RunChild(const std::string& program, const std::vector<std::string>& args,
                                    std::string_view input, std::chrono::milliseconds limit,
                                    std::size_t maxOutputBytes);

}  // namespace vexaport::installer
