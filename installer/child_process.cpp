/*
 * Runs programs without a shell and collects their exit status and output. Start spawns the child
 * with standard input read from a memory file written in advance, and with standard output and
 * error sent to another memory file. It then opens a process descriptor for the child. Wait polls
 * waitpid until the child ends or the limit passes, Kill ends and reaps it, and Output rereads the
 * output file. RunChild chains these calls.
 */
#include "installer/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vexaport::installer {
namespace {

// How often a wait looks again where the kernel has no process descriptors.
constexpr std::chrono::milliseconds kWaitPollInterval{5};

// A posix_spawn object, destroyed with its scope.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&object_); }
  ~SpawnObject() { Destroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_;
};
using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Owns one descriptor and closes it on destruction, so every early return in Start closes the
// memory files. release() hands the descriptor over without closing it.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                std::string_view input, int* error) {
  auto fail = [error](int code) -> std::optional<ChildProcess> {
    if (error) *error = code;
    return std::nullopt;
  };
  Descriptor output(::memfd_create("vexaport-child-output", MFD_CLOEXEC));
  if (output.get() < 0) return fail(errno);
  Descriptor inputFile(input.empty() ? -1 : ::memfd_create("vexaport-child-input", MFD_CLOEXEC));
  if (!input.empty()) {
    // WriteAll leaves the file offset at the end, and the child's standard input shares that
    // offset. The file is rewound to 0, or the child would read nothing.
    if (inputFile.get() < 0 || !WriteAll(inputFile.get(), input) || ::lseek(inputFile.get(), 0, SEEK_SET) != 0) {
      return fail(errno);
    }
  }

  // Standard input, output and error are set up first, and only then is every descriptor above 2
  // closed in the child. The copies that dup2 makes on descriptors 0 to 2 carry no close-on-exec
  // flag, so they survive the exec.
  FileActions actions;
  if (inputFile.get() >= 0) {
    ::posix_spawn_file_actions_adddup2(actions.get(), inputFile.get(), STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDERR_FILENO);
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // The child starts in its own session with no signal blocked and every signal at its default
  // action, whatever the caller had blocked or ignored.
  SpawnAttributes attributes;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // posix_spawn takes non-const char* arguments, so the strings are copied into a local vector
  // that outlives the call. argv[0] is the program path, and the list ends with nullptr.
  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 1);
  arguments.push_back(program);
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno, so that number is what *error
  // receives.
  if (result != 0) return fail(result);
  // Where the kernel lacks pidfd_open this is -1, and Wait then sleeps in 5 ms steps instead of
  // polling.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The output descriptor moves into the object. The input file closes here when inputFile leaves
  // scope, while the child keeps its own copy on descriptor 0.
  return ChildProcess(pid, output.release(), pidFd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), outputFd_(other.outputFd_), pidFd_(other.pidFd_), status_(other.status_) {
  other.pid_ = -1;
  other.outputFd_ = -1;
  other.pidFd_ = -1;
}

ChildProcess::~ChildProcess() {
  if (outputFd_ >= 0) ::close(outputFd_);
  if (pidFd_ >= 0) ::close(pidFd_);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  // A status already collected is returned again, since waitpid reports it only once.
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      return status_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;  // not ours to collect any more
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidFd_ >= 0) {
      // The descriptor becomes readable when the child ends. The poll result is ignored because
      // the next waitpid decides. The extra millisecond makes up for the truncating cast, so the
      // poll does not wake just short of the deadline.
      pollfd item{pidFd_, POLLIN, 0};
      ::poll(&item, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, kWaitPollInterval));
    }
  }
}

void ChildProcess::Kill() {
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught, so this blocking waitpid returns once the child is gone. It is
  // retried only when a signal interrupts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
}

std::string ChildProcess::Output(std::size_t maxBytes) const {
  std::string bytes(maxBytes, '\0');
  std::size_t got = 0;
  while (got < maxBytes && outputFd_ >= 0) {
    const ssize_t n = ::pread(outputFd_, bytes.data() + got, maxBytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

int ExitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // Example: a child ended by SIGKILL (9) gives 137. A stopped process and any other status give
  // -1.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

std::optional<ChildResult> RunChild(const std::string& program, const std::vector<std::string>& args,
                                    std::string_view input, std::chrono::milliseconds limit,
                                    std::size_t maxOutputBytes) {
  int error = 0;
  std::optional<ChildProcess> child = ChildProcess::Start(program, args, input, &error);
  if (!child) return std::nullopt;
  const std::optional<int> status = child->Wait(limit);
  if (!status) {
    // The child is killed and reaped so that no running or zombie process remains. None of its
    // output is returned.
    child->Kill();
    return std::nullopt;
  }
  return ChildResult{ExitCodeOf(*status), child->Output(maxOutputBytes)};
}

}  // namespace vexaport::installer
