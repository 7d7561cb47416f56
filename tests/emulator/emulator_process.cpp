/*
 * Runs the emulator as a child process whose stdin and stdout are pipes, so a test can drive its
 * console line by line. Start spawns it and waits for the first line to be "ready". Command writes
 * one newline-terminated line and reads one reply line. ReadLine keeps any bytes past a newline in
 * received_, so a later call can return a line that is already buffered. Stop, which the
 * destructor and every failed Start call, terminates and reaps the child and closes both pipes,
 * leaving the object ready for another Start.
 */
#include "tests/emulator/emulator_process.h"
#include "tests/support/deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/device_transport.h"

// Passed to posix_spawn so the emulator inherits the test's environment.
extern char** environ;

namespace vexaport::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::filesystem::path EmulatorProcess::BinaryPath() {
  const char* dir = std::getenv("VEXAPORT_BIN_DIR");
  // An empty variable counts as unset and falls back to the build-time path.
  if (dir != nullptr && *dir != '\0') return std::filesystem::path(dir) / "VexaportEmulator";
  return VEXAPORT_EMULATOR_PATH;
}

EmulatorProcess::EmulatorProcess(EmulatorOptions options) : options_(std::move(options)) {}

EmulatorProcess::~EmulatorProcess() { Stop(); }

std::filesystem::path EmulatorProcess::SocketPath() const {
  // With the default name "1" this is deviceDir/{GUID}-1, where {GUID} is kDeviceInterfaceGuid as
  // it stands.
  return options_.deviceDir / (std::string(kDeviceInterfaceGuid) + "-" + options_.name);
}

bool EmulatorProcess::Start(std::string* error) {
  // Every failure path goes through Stop, which closes whatever pipes were opened and, when a pid
  // was recorded, signals and reaps it.
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    Stop();
    return false;
  };
  if (Running()) return fail("already running");
  ::signal(SIGPIPE, SIG_IGN);

  // Order of argv: program path, the device directory, the name, the optional FPGA version, then
  // extraArguments as given.
  std::vector<std::string> arguments = {BinaryPath().string(), "--device-dir", options_.deviceDir.string(),
                                        "--name", options_.name};
  if (options_.fpgaVersion) {
    arguments.push_back("--fpga-version");
    arguments.push_back(std::to_string(*options_.fpgaVersion));
  }
  arguments.insert(arguments.end(), options_.extraArguments.begin(), options_.extraArguments.end());
  std::vector<char*> argv;
  // data() yields mutable pointers into `arguments`, which stays alive until the spawn has
  // returned.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int input[2];
  int output[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 file actions give the child
  // stdin and stdout without that flag.
  if (::pipe2(input, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // posix_spawn returns an error number instead of setting errno, and argv[0] is used as a path,
  // not looked up in PATH.
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // The child's ends were closed above, so a read returns 0 once the emulator exits. Both
  // descriptors are stored even on failure so that fail's Stop closes them.
  toEmulator_ = input[1];
  fromEmulator_ = output[0];
  if (spawned != 0) {
    // Without this, Stop would signal and wait on a pid that was never spawned.
    pid_ = -1;
    return fail("cannot start " + arguments[0] + ": " + std::strerror(spawned));
  }
  std::string line;
  if (!ReadLine(line, kDefaultTimeoutMs)) return fail("the emulator did not get ready");
  if (line != "ready") return fail("the emulator said '" + line + "' instead of ready");
  return true;
}

std::string EmulatorProcess::Command(std::string_view line, int timeoutMs) {
  if (!Running()) return {};
  std::string text(line);
  text += '\n';
  std::size_t written = 0;
  // write may take only part of the text or be interrupted, so the loop resumes at `written`. With
  // SIGPIPE ignored, writing to a dead emulator returns an error, and the empty result follows.
  while (written < text.size()) {
    const ssize_t n = ::write(toEmulator_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    written += static_cast<std::size_t>(n);
  }
  std::string reply;
  // An empty result means a timeout, end of file or a failed write; callers cannot tell these
  // apart from an empty reply line.
  return ReadLine(reply, timeoutMs) ? reply : std::string();
}

nlohmann::json EmulatorProcess::State() {
  // Parsing without exceptions turns malformed or empty text, such as a missing reply, into a
  // discarded value.
  return nlohmann::json::parse(Command("state"), nullptr, false);
}

bool EmulatorProcess::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Lines already buffered are returned before any wait, so two replies read at once are both
    // delivered.
    const auto end = received_.find('\n');
    if (end != std::string::npos) {
      line = received_.substr(0, end);
      received_.erase(0, end + 1);
      return true;
    }
    pollfd readable{fromEmulator_, POLLIN, 0};
    // The timeout comes from the deadline fixed on entry, so several partial reads share one time
    // budget.
    const int ready = ::poll(&readable, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(fromEmulator_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 is end of file: the emulator closed its stdout.
    if (got <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(got));
  }
}

int EmulatorProcess::Stop(int timeoutMs) {
  if (!Running()) {
    ClosePipes();
    return -1;
  }
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  pid_t done = 0;
  // Polls every 5 ms. A waitpid error ends the loop with done = -1, which skips the SIGKILL and
  // leads to the -1 result.
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After SIGKILL the blocking waitpid reaps the child, so no zombie is left. done stays 0, so the
  // result is -1.
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  ClosePipes();
  // Drops unread output so that it cannot be taken for a reply after the next Start.
  received_.clear();
  // An emulator that exits 0 after SIGTERM gives 0. A kill, a signal death or a wait error gives
  // -1.
  return (done > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

void EmulatorProcess::ClosePipes() {
  if (toEmulator_ >= 0) ::close(toEmulator_);
  if (fromEmulator_ >= 0) ::close(fromEmulator_);
  // Resetting to -1 lets ClosePipes run again without touching closed descriptors.
  toEmulator_ = fromEmulator_ = -1;
}

}  // namespace vexaport::testing
