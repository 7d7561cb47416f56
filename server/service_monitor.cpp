#include "server/service_monitor.h"

#include <grp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "server/service_manager.h"
#include "server/service_notification.h"

namespace vexaport {

namespace {

// How long the starting command waits for the monitor to say that the
// program runs (or could not be executed).
constexpr std::chrono::milliseconds kLaunchTimeout{10'000};
// The largest status datagram read; longer ones are cut (sd_notify
// messages are a few short lines).
constexpr std::size_t kMaxNotificationBytes = 4096;
// Exit status of a forked process that could not go on.
constexpr int kForkedFailureStatus = 127;

// One event from the monitor to the starting command.
struct MonitorReport {
  enum Kind : uint32_t { Started = 1, LaunchFailed = 2, Ready = 3, Ended = 4 };
  uint32_t kind = 0;
  uint32_t code = 0;  // LaunchFailed: Windows error code; Ended: Win32 exit code
  int32_t pid = 0;
  uint64_t startTime = 0;
};

void Send(int channel, const MonitorReport& report) {
  // The starting command may be gone already; that is no reason to stop.
  while (::send(channel, &report, sizeof report, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// A datagram socket on an abstract address the kernel picks, so that no
// name can clash and nothing is left behind. Sender credentials are asked
// for, so that only the service's own process is listened to.
UniqueFd MakeNotificationSocket(std::string& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  const int on = 1;
  socklen_t length = sizeof(sa_family_t);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&name), length) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    return UniqueFd();
  }
  length = sizeof name;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&name), &length) != 0) return UniqueFd();
  const std::size_t nameBytes = length - offsetof(sockaddr_un, sun_path);
  if (nameBytes < 2 || name.sun_path[0] != '\0') {
    errno = EADDRNOTAVAIL;
    return UniqueFd();
  }
  address = "@" + std::string(name.sun_path + 1, nameBytes - 1);
  return fd;
}

// Reads one queued datagram without waiting; nullopt when there is none (or
// it failed). `sender` receives the sending process, 0 when the kernel did
// not say.
std::optional<std::string> ReceiveNotification(int fd, pid_t& sender) {
  std::array<char, kMaxNotificationBytes> buffer{};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
  iovec part{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n;
  while ((n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n < 0) return std::nullopt;
  sender = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      sender = credentials.pid;
    }
  }
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// The monitor's life after the service program runs: follows its status
// messages until it ends.
class Monitor {
 public:
  Monitor(int notifyFd, int channel, pid_t pid, uint64_t startTime, ServiceStateSink& sink)
      : notifyFd_(notifyFd), channel_(channel), pid_(pid), startTime_(startTime), sink_(sink) {}

  void Run(int pidFd) {
    for (;;) {
      std::array<pollfd, 2> items{{{notifyFd_, POLLIN, 0}, {pidFd, POLLIN, 0}}};
      if (::poll(items.data(), items.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (items[0].revents != 0) Drain();
      if (items[1].revents != 0) break;
    }
    // Messages sent just before the end are still queued.
    Drain();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    uint32_t code = kErrorProcessAborted;
    if (exitStatus_) {
      code = *exitStatus_;
    } else if (WIFEXITED(status)) {
      code = static_cast<uint32_t>(WEXITSTATUS(status));
    }
    sink_(pid_, startTime_, ServiceState::Stopped, code);
    Send(channel_, {MonitorReport::Ended, code, pid_, startTime_});
  }

 private:
  // Handles every queued datagram, without waiting for more.
  void Drain() {
    pid_t sender = 0;
    while (const std::optional<std::string> datagram = ReceiveNotification(notifyFd_, sender)) {
      if (sender == pid_) Handle(ParseStatusNotification(*datagram));
    }
  }

  void Handle(const StatusNotification& notification) {
    if (notification.exitStatus) exitStatus_ = notification.exitStatus;
    if (notification.ready && !readySent_) {
      readySent_ = true;
      // The record first, so that it says RUNNING when the start returns.
      sink_(pid_, startTime_, ServiceState::Running, 0);
      Send(channel_, {MonitorReport::Ready, 0, pid_, startTime_});
    }
    if (notification.stopping && !stoppingSeen_) {
      stoppingSeen_ = true;
      sink_(pid_, startTime_, ServiceState::StopPending, 0);
    }
  }

  int notifyFd_;
  int channel_;
  pid_t pid_;
  uint64_t startTime_;
  ServiceStateSink& sink_;
  std::optional<uint32_t> exitStatus_;
  bool readySent_ = false;
  bool stoppingSeen_ = false;
};

// Runs in the monitor process: starts the service program, then watches it
// until it ends. Never returns to the caller's code (ends the process).
[[noreturn]] void RunMonitorProcess(int notifyFd, int channel, char* const* argv, char* const* envp,
                                    ServiceStateSink& sink, const std::optional<ServiceIdentity>& identity) {
  int execStatus[2];
  if (::pipe2(execStatus, O_CLOEXEC) != 0) {
    Send(channel, {MonitorReport::LaunchFailed, Win32ErrorFromErrno(errno), 0, 0});
    ::_exit(kForkedFailureStatus);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The service program: nothing of the manager's survives the exec.
    CloseDescriptorsExcept({execStatus[1]});
    ResetSignalHandling();
    // The groups first: once the user id is given up, they cannot change.
    const bool account = !identity || (::setgroups(identity->groups.size(), identity->groups.data()) == 0 &&
                                       ::setgid(identity->gid) == 0 && ::setuid(identity->uid) == 0);
    if (account && ::chdir("/") == 0) ::execve(argv[0], argv, envp);
    const int failure = errno;
    while (::write(execStatus[1], &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(kForkedFailureStatus);
  }
  ::close(execStatus[1]);
  if (pid < 0) {
    Send(channel, {MonitorReport::LaunchFailed, Win32ErrorFromErrno(errno), 0, 0});
    ::_exit(kForkedFailureStatus);
  }
  // The pipe closes at a successful exec; a failed one writes its errno.
  int failure = 0;
  ssize_t n;
  while ((n = ::read(execStatus[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(execStatus[0]);
  const int pidFd = n == 0 ? OpenProcessFd(pid) : -1;
  if (pidFd < 0) {
    if (n == 0) {
      failure = errno;
      ::kill(pid, SIGKILL);
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    Send(channel, {MonitorReport::LaunchFailed, Win32ErrorFromErrno(failure), 0, 0});
    ::_exit(kForkedFailureStatus);
  }
  const uint64_t startTime = ProcessStartTime(pid).value_or(0);
  Send(channel, {MonitorReport::Started, 0, pid, startTime});
  Monitor(notifyFd, channel, pid, startTime, sink).Run(pidFd);
  ::_exit(0);
}

}  // namespace

std::optional<ServiceLaunch> ServiceLaunch::Start(const std::string& imagePath,
                                                  const std::vector<std::string>& environment,
                                                  ServiceStateSink sink, uint32_t* error,
                                                  const std::optional<ServiceIdentity>& identity) {
  const auto fail = [error](int failure) -> std::optional<ServiceLaunch> {
    *error = Win32ErrorFromErrno(failure);
    return std::nullopt;
  };
  std::string address;
  UniqueFd notifyFd = MakeNotificationSocket(address);
  if (!notifyFd.valid()) return fail(errno);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return fail(errno);
  UniqueFd channel(pair[0]);
  UniqueFd monitorEnd(pair[1]);

  // Everything the monitor needs is made before the fork.
  std::vector<std::string> variables;
  for (const std::string& entry : environment) {
    if (!entry.starts_with("NOTIFY_SOCKET=")) variables.push_back(entry);
  }
  variables.push_back("NOTIFY_SOCKET=" + address);
  std::vector<char*> envp;
  for (std::string& entry : variables) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = imagePath;
  std::array<char*, 2> argv{program.data(), nullptr};

  // A short-lived middle process makes the monitor an orphan at once, so
  // that the starting command never has to reap it.
  const pid_t middle = ::fork();
  if (middle < 0) return fail(errno);
  if (middle == 0) {
    ::setsid();
    const pid_t monitor = ::fork();
    if (monitor == 0) {
      RedirectStandardStreamsToNull();
      CloseDescriptorsExcept({notifyFd.get(), monitorEnd.get()});
      ::signal(SIGPIPE, SIG_IGN);
      RunMonitorProcess(notifyFd.get(), monitorEnd.get(), argv.data(), envp.data(), sink, identity);
    }
    if (monitor < 0) Send(monitorEnd.get(), {MonitorReport::LaunchFailed, Win32ErrorFromErrno(errno), 0, 0});
    ::_exit(monitor < 0 ? kForkedFailureStatus : 0);
  }
  notifyFd.Reset();
  monitorEnd.Reset();
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  MonitorReport report;
  const ssize_t n = ReceiveRecord(channel.get(), &report, sizeof report, kLaunchTimeout);
  if (n < 0) return fail(errno);
  if (n != static_cast<ssize_t>(sizeof report)) {
    *error = kErrorProcessAborted;
    return std::nullopt;
  }
  if (report.kind != MonitorReport::Started) {
    *error = report.code != 0 ? report.code : kErrorProcessAborted;
    return std::nullopt;
  }
  return ServiceLaunch(std::move(channel), report.pid, report.startTime);
}

uint32_t ServiceLaunch::WaitUntilReady(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    MonitorReport report;
    const ssize_t n = ReceiveRecord(channel_.get(), &report, sizeof report, std::max(left, std::chrono::milliseconds(0)));
    if (n < 0) return errno == ETIMEDOUT ? kErrorServiceRequestTimeout : Win32ErrorFromErrno(errno);
    if (n != static_cast<ssize_t>(sizeof report)) return kErrorProcessAborted;
    if (report.kind == MonitorReport::Ready) return 0;
    if (report.kind == MonitorReport::Ended) return report.code != 0 ? report.code : kErrorProcessAborted;
  }
}

}  // namespace vexaport
