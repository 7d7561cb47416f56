// A stand-in for the server's main(): with arguments it runs the service
// command line, without them it behaves as a service would under its
// manager, so that the command line can be driven end to end.
//
// Its behaviour comes from the environment it was installed with:
//   VEXAPORT_FAKE_REPORT     file to write what the service found at start:
//                            pid, session, standard streams, folder, NOTIFY_SOCKET, VEXAPORT_FAKE_TAG
//   VEXAPORT_FAKE_MODE       "fail": reports STOPPED with exit code 1 before it is ready (a failed start);
//                            "crash": killed by a signal before it is ready;
//                            "quiet-exit": exits with status 3 before it is ready, reporting nothing;
//                            "helper-ready": a child process of its own reports READY=1, then the
//                            service exits with status 4 (only the service's own reports count)
//   VEXAPORT_FAKE_EXIT_CODE  the Win32 exit code it stops with (default 0)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/service_control.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool IsDevNull(int fd) {
  struct stat stream {};
  struct stat null {};
  return ::fstat(fd, &stream) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(stream.st_mode) &&
         stream.st_rdev == null.st_rdev;
}

void WriteReport() {
  const std::string path = Environment("VEXAPORT_FAKE_REPORT");
  if (path.empty()) return;
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    out << "pid=" << ::getpid() << "\n"
        << "sid=" << ::getsid(0) << "\n"
        << "streams_null=" << (IsDevNull(0) && IsDevNull(1) && IsDevNull(2) ? 1 : 0) << "\n"
        << "cwd=" << std::filesystem::current_path().string() << "\n"
        << "notify=" << Environment("NOTIFY_SOCKET") << "\n"
        << "tag=" << Environment("VEXAPORT_FAKE_TAG") << "\n"
        << "uid=" << ::getuid() << "\n"
        << "gid=" << ::getgid() << "\n";
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  using vexaport::ReportServiceStatus;
  using vexaport::ServiceState;
  if (argc >= 2) return vexaport::RunServiceCommand(argc, argv);
  if (!vexaport::ServiceManagerPresent()) return 1;

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  ReportServiceStatus(ServiceState::StartPending, 0);
  WriteReport();
  const std::string mode = Environment("VEXAPORT_FAKE_MODE");
  if (mode == "fail") {
    ReportServiceStatus(ServiceState::Stopped, 1);
    return 1;
  }
  if (mode == "crash") ::raise(SIGKILL);
  if (mode == "quiet-exit") return 3;
  if (mode == "helper-ready") {
    const pid_t helper = ::fork();
    if (helper == 0) ::_exit(ReportServiceStatus(ServiceState::Running, 0) ? 0 : 1);
    int status = 0;
    ::waitpid(helper, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 4 : 2;
  }

  if (!ReportServiceStatus(ServiceState::Running, 0)) return 2;
  int signal = 0;
  while (sigwait(&stop, &signal) != 0) {
  }
  const auto exitCode = static_cast<uint32_t>(std::strtoul(Environment("VEXAPORT_FAKE_EXIT_CODE").c_str(), nullptr, 10));
  ReportServiceStatus(ServiceState::StopPending, 0);
  ReportServiceStatus(ServiceState::Stopped, exitCode);
  return static_cast<int>(exitCode);
}
