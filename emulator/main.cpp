// VexaportEmulator: the emulated router. It serves the router's socket in
// the device directory until SIGTERM or SIGINT and takes commands on
// standard input (see emulator/README.md).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_info.h"
#include "common/device_transport.h"
#include "common/wait.h"
#include "emulator/command_interpreter.h"
#include "emulator/device_server.h"
#include "emulator/fault_plan.h"
#include "emulator/request_handler.h"
#include "emulator/router_state.h"

namespace vexaport {
namespace {

constexpr const char* kProgram = "VexaportEmulator";
constexpr uint32_t kDefaultFpgaVersion = 1;
// A command line longer than this is refused as a whole.
constexpr std::size_t kMaxCommandBytes = 64 * 1024;
constexpr std::size_t kStdinReadBytes = 4096;

// Values used when an option is absent; the socket is named from the interface GUID, a hyphen and
// `name`.
struct Options {
  std::filesystem::path deviceDir = DeviceDirectory();
  std::string name = "1";
  uint32_t fpgaVersion = kDefaultFpgaVersion;
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: %s [--device-dir DIR] [--name SUFFIX] [--fpga-version N]\n"
               "Serves an emulated router at DIR/%.*s-SUFFIX (DIR defaults to $%s, else %s)\n"
               "until SIGTERM or SIGINT. Commands on standard input: state, plug, unplug,\n"
               "dump PATH, fail KIND COUNT, short TABLE LENGTH, delay MS, reset-faults.\n",
               kProgram, static_cast<int>(kDeviceInterfaceGuid.size()), kDeviceInterfaceGuid.data(), kDeviceDirEnvVar,
               kDefaultDeviceDir);
}

// Parses the command line; false (after a message) when it is wrong.
bool ParseOptions(int argc, char** argv, Options& options, bool& helpOnly) {
  // Every option but --help takes the next argument as its value; --help ends parsing at once, so
  // options after it are not checked.
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      helpOnly = true;
      return true;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", kProgram, argv[i]);
      return false;
    }
    const std::string_view value = argv[++i];
    if (option == "--device-dir") {
      options.deviceDir = std::string(value);
    } else if (option == "--name") {
      // The suffix becomes part of a file name inside the device directory, so an empty one or one
      // with a slash is refused.
      if (value.empty() || value.find('/') != std::string_view::npos) {
        std::fprintf(stderr, "%s: --name must be a non-empty file name suffix\n", kProgram);
        return false;
      }
      options.name = std::string(value);
    } else if (option == "--fpga-version") {
      // from_chars refuses a sign, overflow and trailing text: "12x" leaves end short of the
      // string, and "4294967296" gives errc::result_out_of_range.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.fpgaVersion);
      if (error != std::errc() || end != value.data() + value.size()) {
        std::fprintf(stderr, "%s: --fpga-version needs a number from 0 to 4294967295\n", kProgram);
        return false;
      }
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", kProgram, argv[i - 1]);
      return false;
    }
  }
  return true;
}

// Flushed after each line so a program driving the console sees the answer at once even through a
// pipe.
void Reply(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Collects standard input into lines and runs each as a command.
class Console {
 public:
  explicit Console(CommandInterpreter& commands) : commands_(commands) {}

  // Reads what is there; false at end of input (the emulator keeps running).
  bool Read() {
    char chunk[kStdinReadBytes];
    ssize_t got = 0;
    do {
      got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    // End of input and read errors both return false; the caller then stops polling standard
    // input.
    if (got <= 0) return false;
    // Only a newline completes a command; text after the last newline waits in pending_ for the
    // next read, and a last line without a newline is never run.
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] != '\n') {
        // Bytes past kMaxCommandBytes are dropped and the line marked overlong; at its newline one
        // error reply is sent instead of running it, and buffer and flag reset for the next line.
        if (pending_.size() < kMaxCommandBytes) pending_ += chunk[i];
        else overlong_ = true;
        continue;
      }
      Reply(overlong_ ? std::string("error: command line too long") : commands_.Execute(pending_));
      pending_.clear();
      overlong_ = false;
    }
    return true;
  }

 private:
  CommandInterpreter& commands_;
  std::string pending_;
  bool overlong_ = false;
};

int Run(const Options& options) {
  // The stop signals are blocked so they arrive only through the signalfd polled below; otherwise
  // their default action would end the process without the server's destructor unplugging.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    std::fprintf(stderr, "%s: %s\n", kProgram, SystemErrorText("sigprocmask", errno).c_str());
    return 1;
  }
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::fprintf(stderr, "%s: %s\n", kProgram, SystemErrorText("signalfd", errno).c_str());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  std::filesystem::create_directories(options.deviceDir, ec);
  if (ec) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", kProgram, options.deviceDir.c_str(), ec.message().c_str());
    return 1;
  }

  // The server keeps references to handler and faults, so these are declared before it and outlive
  // it; destruction runs in reverse and the server unplugs first.
  RouterState router(options.fpgaVersion);
  FaultPlan faults;
  RequestHandler handler(router, faults);
  const std::filesystem::path socketPath =
      options.deviceDir / (std::string(kDeviceInterfaceGuid) + "-" + options.name);
  DeviceServer server(socketPath, handler, faults);
  CommandInterpreter commands(router, handler, faults, server);
  Console console(commands);

  std::string error;
  if (!server.Plug(&error)) {
    std::fprintf(stderr, "%s: cannot serve %s: %s\n", kProgram, socketPath.c_str(), error.c_str());
    return 1;
  }
  Reply("ready");

  bool stdinOpen = true;
  std::vector<WaitItem> items;
  // The wait list is rebuilt on each pass: the signalfd, standard input while open, then the
  // server's items from serverBase on, whose order changes from pass to pass.
  for (;;) {
    items.clear();
    items.push_back({signalFd, POLLIN, false});
    if (stdinOpen) items.push_back({STDIN_FILENO, POLLIN, false});
    const std::size_t serverBase = items.size();
    server.AppendWaitItems(items);
    short revents = 0;
    // The result is the index of the ready item, so 0 is the signalfd and a server item's position
    // is its index minus serverBase; any other value, such as on a timeout, only leads to
    // SendDueAnswers.
    const int ready = WaitForAny(items, server.TimeoutMs(), &revents);
    if (ready == kWaitFailed) {
      std::fprintf(stderr, "%s: %s\n", kProgram, SystemErrorText("poll", errno).c_str());
      return 1;
    }
    if (ready == 0) break;  // SIGTERM or SIGINT
    if (ready > 0 && static_cast<std::size_t>(ready) < serverBase) {
      stdinOpen = console.Read();
    } else if (ready > 0) {
      server.OnReady(static_cast<std::size_t>(ready) - serverBase, revents);
    }
    // Runs after every wake, timeouts included, so answers whose delay ran out are sent even when
    // their connection reported nothing.
    server.SendDueAnswers();
  }
  ::close(signalFd);
  return 0;  // the server removes its socket as it goes
}

}  // namespace
}  // namespace vexaport

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return *vexaport::AnswerInfoOption(argc, argv, vexaport::kProgram, "");
  }
  vexaport::Options options;
  bool helpOnly = false;
  // A wrong command line prints the usage to stderr and exits 2; --help prints it to stdout and
  // exits 0.
  if (!vexaport::ParseOptions(argc, argv, options, helpOnly)) {
    vexaport::PrintUsage(stderr);
    return 2;
  }
  if (helpOnly) {
    vexaport::PrintUsage(stdout);
    return 0;
  }
  return vexaport::Run(options);
}
