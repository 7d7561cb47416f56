/*
 * Implements the process helpers with Linux system calls. RunProgram spawns the child with
 * posix_spawn, reads its standard output through a close-on-exec pipe until end of file, then
 * reaps it. ProcessStartTime parses /proc/<pid>/stat, and the pidfd functions wrap raw syscalls.
 * WaitReadable polls against a steady-clock deadline and serves two callers: WaitProcessFdEnd,
 * because a pidfd turns readable when its process ends, and ReceiveRecord. The three start helpers
 * run in a freshly forked child before exec, and UniqueFd closes whatever it holds when destroyed
 * or reset.
 */
#include "server/service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vexaport {

namespace {

// The field of /proc/<pid>/stat that holds the start time, counted from 1.
constexpr int kStatStartTimeField = 22;
// The first field after the command name in parentheses (the state).
constexpr int kStatStateField = 3;

// Milliseconds left until `deadline`, for poll().
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // A deadline already past gives a negative count, which is clamped to 0 so poll returns at once
  // instead of blocking forever on -1; very long waits are capped at INT32_MAX.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
}

// Waits until `fd` is readable or `deadline` passes. True when readable.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd item{fd, POLLIN, 0};
    const int ready = ::poll(&item, 1, MillisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      // poll reports a timeout as 0 without setting errno, so ETIMEDOUT is set here to let callers
      // tell a timeout from a real failure.
      errno = ETIMEDOUT;
      return false;
    }
    // After an interrupting signal, poll is retried with the time left to the same deadline, so
    // EINTR never lengthens the wait.
    if (errno != EINTR) return false;
  }
}

}  // namespace

UniqueFd::~UniqueFd() { Reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the spawned program; dup2 in the child clears that
  // flag on the standard output copy only, so that copy alone survives exec.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.spawnError = errno;
    return result;
  }
  UniqueFd readEnd(out[0]);
  UniqueFd writeEnd(out[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed right after the spawn; while it stayed open, read would never
  // see end of file after the child exits.
  writeEnd.Reset();
  if (spawned != 0) {
    result.spawnError = spawned;
    return result;
  }

  std::array<char, 4096> buffer{};
  // Reads until end of file, meaning every writer has closed, or until an error other than EINTR;
  // a failed read keeps the output gathered so far.
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      result.output.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  // The child is reaped even when reading failed. exitStatus stays -1 unless the child exited
  // normally, so a signal death and a waitpid failure both leave -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

std::optional<uint64_t> ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // The command name may hold spaces and parentheses; the fields after it
  // start past its last ')'.
  const std::size_t close = stat.rfind(')');
  if (!file || close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Walks from field 3 (the state) through field 22, so `field` ends holding the start time. For
  // "12 (a b) S 1 ...", the first token read is S. The states Z, X and x mark an ended process,
  // which is reported as no process.
  for (int number = kStatStateField; number <= kStatStartTimeField; ++number) {
    if (!(fields >> field)) return std::nullopt;
    if (number == kStatStateField && (field == "Z" || field == "X" || field == "x")) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int OpenProcessFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

bool SignalProcessFd(int pidFd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0U) == 0;
}

bool WaitProcessFdEnd(int pidFd, std::chrono::milliseconds timeout) {
  return WaitReadable(pidFd, std::chrono::steady_clock::now() + timeout);
}

void CloseDescriptorsExcept(std::initializer_list<int> keep) {
  std::vector<int> kept(keep);
  std::sort(kept.begin(), kept.end());
  // Closes the gaps between kept descriptors. Keeping {5, 9} closes 3-4, then 6-8, then 10 upward.
  // Kept values at or below 2, and duplicates, fall to the `fd < from` check.
  unsigned int from = STDERR_FILENO + 1;
  for (int fd : kept) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned int>(fd) > from) ::close_range(from, static_cast<unsigned int>(fd) - 1, 0);
    from = static_cast<unsigned int>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

bool RedirectStandardStreamsToNull() {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return false;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // If standard input was closed, open may return 0 itself. That slot is not dup2'd onto itself,
    // and the descriptor is kept rather than closed.
    if (null != fd) ::dup2(null, fd);
  }
  if (null > STDERR_FILENO) ::close(null);
  return true;
}

void ResetSignalHandling() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  // exec keeps ignored dispositions and the signal mask, so both are reset here. sigaction fails
  // for SIGKILL and SIGSTOP, and its results are not checked.
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

ssize_t ReceiveRecord(int fd, void* record, std::size_t size, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // One deadline covers every retry. On a SOCK_SEQPACKET socket, recv returns a single record and
  // drops any part of it beyond `size`.
  for (;;) {
    if (!WaitReadable(fd, deadline)) return -1;
    const ssize_t n = ::recv(fd, record, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace vexaport
