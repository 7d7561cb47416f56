/*
 * Runs a program as a child process whose standard streams are pipes. RunProgram writes all the
 * input at once, polls both output pipes until each reaches end of file, then reaps the child for
 * its exit status. CtlProcess leaves the child running. ReadLine and ReadUntil buffer its standard
 * output in outBuffer_ and hand it out line by line, while Errors collects standard error in
 * errBuffer_. The destructor sends SIGTERM and waits for the child before closing the pipes.
 */
#include "tests/client_cli/ctl_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

extern char** environ;

namespace vexaport::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the program with the given pipes as its standard streams (-1: the
// test's own); the child's ends are closed here.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, int in, int out, int err) {
  // The program name becomes argv[0], and argv points into `all`, so `all` must outlive the spawn
  // call.
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawnp looks up argv[0] in PATH; any nonzero return means no child was started, reported
  // as -1.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Appends what `fd` has to `buffer`; false at its end.
bool Drain(int fd, std::string& buffer) {
  std::array<char, 4096> chunk{};
  const ssize_t n = ::read(fd, chunk.data(), chunk.size());
  // End of file (0) and a read error (-1) both count as the end of the stream.
  if (n <= 0) return false;
  buffer.append(chunk.data(), static_cast<std::size_t>(n));
  return true;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  // A failed waitpid, or a child ended by a signal (WIFEXITED false), both give -1.
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::filesystem::path CtlPath() {
  if (const char* dir = std::getenv("VEXAPORT_BIN_DIR")) return std::filesystem::path(dir) / "vexaportctl";
  return std::filesystem::path(VEXAPORT_TEST_BIN_DIR) / "vexaportctl";
}

CtlResult RunCtl(const std::vector<std::string>& arguments, const std::string& input) {
  return RunProgram(CtlPath().string(), arguments, input);
}

CtlResult RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& input) {
  std::array<int, 2> in{}, out{}, err{};
  // With O_CLOEXEC the child inherits no pipe end except those dup2'd onto its standard streams,
  // since dup2 clears the flag on the copy; otherwise the child would hold write ends open and end
  // of file would never arrive here.
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
      ::pipe2(err.data(), O_CLOEXEC) != 0) {
    return {};
  }
  // The child's ends are closed right after spawning, so the last close happens when the child
  // closes its outputs or exits.
  const pid_t pid = Spawn(program, arguments, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  CtlResult result;
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return result;
  }
  // The input is small: it fits the pipe, and the program reads it only
  // when it wants it.
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::array<pollfd, 2> items{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // poll ignores an entry whose fd is -1, so a stream that has ended stops being watched; the -1
    // timeout waits until something happens.
    items[0].fd = outOpen ? out[0] : -1;
    items[1].fd = errOpen ? err[0] : -1;
    if (::poll(items.data(), items.size(), -1) < 0) break;
    // A hangup also sets revents; Drain then reads 0 bytes and marks that stream ended.
    if (outOpen && items[0].revents != 0) outOpen = Drain(out[0], result.out);
    if (errOpen && items[1].revents != 0) errOpen = Drain(err[0], result.err);
  }
  ::close(out[0]);
  ::close(err[0]);
  result.status = WaitStatus(pid);
  return result;
}

CtlProcess::CtlProcess(const std::vector<std::string>& arguments) {
  std::array<int, 2> out{}, err{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) return;
  // Standard input is -1, so the child shares the test's own.
  pid_ = Spawn(CtlPath().string(), arguments, -1, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

CtlProcess::~CtlProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Reaping the child keeps it from staying behind as a zombie.
    WaitStatus(pid_);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::string CtlProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Buffered lines are handed out before any new read, without their newline: with "a\nb"
    // buffered, this returns "a" and leaves "b".
    const std::size_t end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd item{out_, POLLIN, 0};
    if (::poll(&item, 1, static_cast<int>(left)) <= 0) return {};
    // At end of output, a partial line without a newline stays in outBuffer_.
    if (!Drain(out_, outBuffer_)) return {};
  }
}

std::string CtlProcess::ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Each ReadLine gets only the time left, and lines without `text` are dropped.
    const std::string line =
        ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

std::string CtlProcess::Errors(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd item{err_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative time left is clamped to 0, so the default timeout of 0 makes one check that does
    // not wait.
    if (::poll(&item, 1, static_cast<int>(std::max<int64_t>(left, 0))) > 0) {
      // Once the program's standard error is closed nothing more can come.
      if (!Drain(err_, errBuffer_)) return errBuffer_;
      if (text.empty() || errBuffer_.find(text) == std::string::npos) continue;
    }
    // Ends when no text is wanted, when the text has appeared, or when the deadline has passed.
    if (text.empty() || errBuffer_.find(text) != std::string::npos || Clock::now() >= deadline) return errBuffer_;
  }
}

}  // namespace vexaport::testing
