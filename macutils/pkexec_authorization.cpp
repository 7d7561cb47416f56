#include "macutils/pkexec_authorization.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vexaport {

namespace {

constexpr std::chrono::milliseconds kExitPollInterval{5};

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

// Judges a pkexec whose start notice has closed: it has either exited or
// turned into the tool. Returns Success once the tool is known to have been
// started.
AuthorizationStatus JudgeStart(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPkexecExitSettleTime;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (!WIFEXITED(status)) return AuthorizationStatus::ToolExecuteFailure;
      switch (WEXITSTATUS(status)) {
        case kPkexecDismissedExit: return AuthorizationStatus::Canceled;
        case kPkexecNotAuthorizedExit: return AuthorizationStatus::Denied;
        default: return AuthorizationStatus::Success;  // the tool ran and has already ended
      }
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return AuthorizationStatus::Internal;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kExitPollInterval);
  }
  // The tool runs on after we return; its end is collected here so that no
  // zombie is left behind while this process lives.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return AuthorizationStatus::Success;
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

  int notice[2];
  if (::pipe2(notice, O_CLOEXEC) != 0) return AuthorizationStatus::Internal;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 3);
  argv.push_back(const_cast<char*>(pkexec_.c_str()));
  argv.push_back(const_cast<char*>(toolPath.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // dup2 clears close-on-exec on the copy, so only pkexec holds the notice.
  ::posix_spawn_file_actions_adddup2(&actions, notice[1], kStartNoticeFd);
  // The child starts with no signal blocked or ignored, whatever this
  // process has set for itself.
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  ::posix_spawnattr_setsigmask(&attributes, &noSignals);
  ::posix_spawnattr_setsigdefault(&attributes, &allSignals);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, pkexec_.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(notice[1]);
  if (spawned != 0) {
    ::close(notice[0]);
    return AuthorizationStatus::Internal;
  }
  // This is where pkexec asks for the password.
  WaitForEndOfFile(notice[0]);
  ::close(notice[0]);
  return JudgeStart(pid);
}

AuthorizationStatus PkexecAuthorization::Free(AuthorizationFlags) {
  if (!created_) return AuthorizationStatus::InvalidRef;
  created_ = false;
  granted_ = false;
  return AuthorizationStatus::Success;
}

}  // namespace vexaport
