/*
 * Builds the argument lists for the server program's service commands and runs one, logging what
 * happens. SimpleServerCommand and ServiceInstallCommand fill a ServerCommand's args together with
 * its parallel logText, where the password is replaced by a mask; RunServerCommand logs the masked
 * text, starts the program with the real args, waits, and hands its captured output to
 * LogOutputLines line by line.
 */
#include "installer/server_command.h"

#include <cerrno>
#include <cstring>

#include "installer/child_process.h"

namespace vexaport::installer {
namespace {

// At most this much of what a server command writes reaches the log.
constexpr std::size_t kMaxLoggedOutputBytes = 4096;

void LogOutputLines(const std::string& output, InstallLog& log) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // A program writing CRLF line ends would otherwise log a trailing carriage return; empty lines
    // are dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) log.Logf("VPCSINSTALL: Server program: %s\n", line.c_str());
    // When no newline remains, end is the size and start moves past it, which ends the loop.
    start = end + 1;
  }
}

}  // namespace

ServerCommand SimpleServerCommand(const std::string& option) { return {{option}, " " + option}; }

ServerCommand ServiceInstallCommand(const ServerInstallData& data) {
  ServerCommand command = SimpleServerCommand("-i");
  if (!data.account.empty()) {
    command.args.push_back(data.account);
    command.logText += " " + data.account;
    if (!data.password.empty()) {
      command.args.push_back(data.password);
      command.logText += std::string(" ") + kMaskedPassword;
    }
  }
  if (data.startType == StartType::Automatic) {
    command.args.emplace_back("-autostart");
    command.logText += " -autostart";
  }
  return command;
}

void RunServerCommand(const std::string& program, const ServerCommand& command, InstallLog& log,
                      std::chrono::milliseconds waitLimit) {
  log.Logf("VPCSINSTALL: Executing command %s %s.\n", program.c_str(), command.logText.c_str());
  // A relative path would name whatever program lies in the folder the
  // installation happens to run in.
  if (program.empty() || program.front() != '/') {
    log.Logf("VPCSINSTALL: Command execution failed: [%s] is not an absolute path.\n", program.c_str());
    return;
  }
  int error = 0;
  std::optional<ChildProcess> child = ChildProcess::Start(program, command.args, {}, &error);
  if (!child) {
    log.Logf("VPCSINSTALL: Command execution failed (error 0x%08X).\n", static_cast<unsigned>(error));
    return;
  }
  // Running past the limit is not a failure: the child is left running and whatever it wrote so
  // far is still logged.
  const bool ended = child->Wait(waitLimit).has_value();
  log.Logf("VPCSINSTALL: Command successfully executed. (PID was %d).\n", static_cast<int>(child->Pid()));
  if (!ended) {
    log.Logf("VPCSINSTALL: Command still running after %lld ms; going on.\n",
             static_cast<long long>(waitLimit.count()));
  }
  LogOutputLines(child->Output(kMaxLoggedOutputBytes), log);
}

}  // namespace vexaport::installer
