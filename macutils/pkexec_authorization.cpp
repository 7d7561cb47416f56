#include "macutils/pkexec_authorization.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

extern char** environ;

namespace vexaport {

namespace {

// Blocks until every copy of the pipe's write end is closed. Nothing is
// ever written to it; any bytes are read and dropped.
void WaitForEndOfFile(int fd) {
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0 && errno != EINTR) return;
  }
}

// What the keeper reported after the start notice closed.
struct KeeperReport {
  enum class Kind : uint8_t { Running, Ended, Lost } kind;
  int status = 0;  // pkexec's wait status when Ended
};

// The keeper's wait status that stands for "pkexec could not be started".
constexpr int kKeeperForkFailed = -1;

// Waits up to `timeout` for the keeper to send pkexec's wait status: pkexec
// then ended (or the tool it became has already ended). Running when
// nothing came in time; Lost when the keeper died without a word.
KeeperReport ReadKeeperReport(int fd, std::chrono::milliseconds timeout) {
  pollfd item{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&item, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {KeeperReport::Kind::Lost};
    if (ready == 0) return {KeeperReport::Kind::Running};
    int status = 0;
    ssize_t n;
    do {
      n = ::read(fd, &status, sizeof status);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof status)) return {KeeperReport::Kind::Lost};
    return {KeeperReport::Kind::Ended, status};
  }
}

AuthorizationStatus Judge(const KeeperReport& report) {
  switch (report.kind) {
    case KeeperReport::Kind::Running: return AuthorizationStatus::Success;
    case KeeperReport::Kind::Lost: return AuthorizationStatus::Internal;
    case KeeperReport::Kind::Ended: break;
  }
  if (report.status == kKeeperForkFailed) return AuthorizationStatus::Internal;
  if (!WIFEXITED(report.status)) return AuthorizationStatus::ToolExecuteFailure;
  switch (WEXITSTATUS(report.status)) {
    case kPkexecDismissedExit: return AuthorizationStatus::Canceled;
    case kPkexecNotAuthorizedExit: return AuthorizationStatus::Denied;
    default: return AuthorizationStatus::Success;  // the tool ran and has already ended
  }
}

// Closes every descriptor from 3 up but `keepA` and `keepB`, so that the
// keeper, which may outlive this process, holds none of its connections
// (the display's above all) open.
void CloseOtherDescriptors(int keepA, int keepB) {
  const unsigned kept[] = {static_cast<unsigned>(std::min(keepA, keepB)),
                           static_cast<unsigned>(std::max(keepA, keepB))};
  unsigned next = 3;
  for (const unsigned keep : kept) {
    if (keep < next) continue;
    if (keep > next) ::close_range(next, keep - 1, 0);
    next = keep + 1;
  }
  ::close_range(next, ~0u, 0);
}

void ResetSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The keeper, in a child of this process: starts pkexec with the start
// notice on kStartNoticeFd, waits for it (and the tool it becomes) to end
// and sends its wait status on `statusFd`. Only async-signal-safe calls, as
// this process may have other threads.
[[noreturn]] void RunKeeper(char* const* argv, int noticeFd, int statusFd) {
  ResetSignals();
  CloseOtherDescriptors(noticeFd, statusFd);
  const pid_t child = ::fork();
  if (child == 0) {
    // dup2 clears close-on-exec on the copy, so only pkexec holds it.
    if (::dup2(noticeFd, kStartNoticeFd) < 0) ::_exit(kPkexecNotAuthorizedExit);
    if (noticeFd == kStartNoticeFd) ::fcntl(kStartNoticeFd, F_SETFD, 0);
    ::execve(argv[0], argv, environ);
    ::_exit(kPkexecNotAuthorizedExit);
  }
  ::close(noticeFd);
  // Once the uninstaller has gone nobody reads the status any more.
  ::signal(SIGPIPE, SIG_IGN);
  int status = kKeeperForkFailed;
  if (child >= 0) {
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) ::_exit(1);
    }
  }
  ssize_t n;
  do {
    n = ::write(statusFd, &status, sizeof status);
  } while (n < 0 && errno == EINTR);
  ::_exit(0);
}

// Collects the keeper when it ends, so that no zombie stays behind while
// this process lives.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

PkexecAuthorization::PkexecAuthorization(std::string pkexecPath) : pkexec_(std::move(pkexecPath)) {}

AuthorizationStatus PkexecAuthorization::Create(AuthorizationFlags) {
  if (created_) return AuthorizationStatus::InvalidRef;
  created_ = true;
  granted_ = false;
  return AuthorizationStatus::Success;
}

AuthorizationStatus PkexecAuthorization::CopyRights(const std::vector<std::string>& rights, AuthorizationFlags flags) {
  if (!created_) return AuthorizationStatus::InvalidRef;
  for (const std::string& right : rights) {
    if (right != kAdminRight) return AuthorizationStatus::Denied;
  }
  if ((flags & kAuthorizationFlagInteractionAllowed) == 0 && ::geteuid() != 0) {
    return AuthorizationStatus::InteractionNotAllowed;
  }
  if (::access(pkexec_.c_str(), X_OK) != 0) return AuthorizationStatus::Internal;
  granted_ = true;
  return AuthorizationStatus::Success;
}

AuthorizationStatus PkexecAuthorization::ExecuteWithPrivileges(const std::string& toolPath,
                                                                const std::vector<std::string>& arguments) {
  if (!created_) return AuthorizationStatus::InvalidRef;
  if (!granted_) return AuthorizationStatus::Denied;
  // pkexec takes only absolute program paths; anything else could also be
  // read as one of its options.
  if (toolPath.empty() || toolPath.front() != '/') return AuthorizationStatus::ToolExecuteFailure;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 3);
  argv.push_back(const_cast<char*>(pkexec_.c_str()));
  argv.push_back(const_cast<char*>(toolPath.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int notice[2];
  int status[2];
  if (::pipe2(notice, O_CLOEXEC) != 0) return AuthorizationStatus::Internal;
  if (::pipe2(status, O_CLOEXEC) != 0) {
    ::close(notice[0]);
    ::close(notice[1]);
    return AuthorizationStatus::Internal;
  }
  // pkexec kills the program it starts when pkexec's parent ends, so its
  // parent is a keeper process that lives as long as the tool does, not
  // this process, which may quit while the tool still works.
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    ::close(notice[0]);
    ::close(status[0]);
    RunKeeper(argv.data(), notice[1], status[1]);
  }
  ::close(notice[1]);
  ::close(status[1]);
  if (keeper < 0) {
    ::close(notice[0]);
    ::close(status[0]);
    return AuthorizationStatus::Internal;
  }
  // This is where pkexec asks for the password.
  WaitForEndOfFile(notice[0]);
  ::close(notice[0]);
  // The notice closes when pkexec starts the tool or exits; an exiting
  // pkexec is reported by the keeper within moments.
  const KeeperReport report = ReadKeeperReport(status[0], kPkexecExitSettleTime);
  ::close(status[0]);
  ReapInBackground(keeper);
  return Judge(report);
}

AuthorizationStatus PkexecAuthorization::Free(AuthorizationFlags) {
  if (!created_) return AuthorizationStatus::InvalidRef;
  created_ = false;
  granted_ = false;
  return AuthorizationStatus::Success;
}

}  // namespace vexaport
