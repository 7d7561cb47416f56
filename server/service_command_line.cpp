/*
 * Turns the console arguments into a ServiceCommand, runs it against a ServiceManager, and returns
 * the one message that RunServiceCommand prints. ParseServiceCommand picks the kind from the first
 * argument, and ExecuteServiceCommand dispatches to Install, Delete or StartOrStop. Each of these
 * connects the manager first and then maps its ServiceOutcome to a message, with system error
 * codes as eight hex digits. RunningExecutablePath gives Install the program path through
 * /proc/self/exe. Help needs no manager, so RunServiceCommand creates one only for the other
 * kinds.
 */
#include "server/service_manager.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "server/service_control.h"

namespace vexaport {

namespace {

// The longest executable path the service manager records, in bytes.
constexpr std::size_t kMaxExecutablePathBytes = PATH_MAX;

// This is compared exactly and case-sensitively.
constexpr std::string_view kAutostartArgument = "-autostart";

// A system error code as the messages show it: "0x%08X".
std::string Code(uint32_t error) {
  // "0x", eight hex digits and the terminator need 11 bytes, and a uint32_t never needs more than
  // eight digits.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", error);
  return text;
}

// Fills the account, password and start type of an install from the
// arguments after "-i":
//   X        account X, unless X is "-autostart" (then automatic start)
//   X Y      account X, password Y unless Y is "-autostart" (automatic start)
//   X Y Z    account X, password Y, automatic start when Z is "-autostart"
// No arguments, or four and more, keep every default.
void ParseInstallArguments(std::span<const std::string_view> rest, ServiceCommand& command) {
  // Examples: "-i -autostart" keeps the default account and starts automatically; "-i user
  // -autostart" sets the account with no password; "-i -autostart pw" makes "-autostart" the
  // account and "pw" the password.
  switch (rest.size()) {
    case 1:
      if (rest[0] == kAutostartArgument) {
        command.startType = kStartAutomatic;
      } else {
        command.account = rest[0];
      }
      break;
    case 2:
      command.account = rest[0];
      if (rest[1] == kAutostartArgument) {
        command.startType = kStartAutomatic;
      } else {
        command.password = rest[1];
      }
      break;
    case 3:
      command.account = rest[0];
      command.password = rest[1];
      if (rest[2] == kAutostartArgument) command.startType = kStartAutomatic;
      break;
    default:
      break;
  }
}

std::string Install(const ServiceCommand& command, ServiceManager& manager,
                    const ExecutablePathSource& executablePath) {
  // A nonzero return is the error code shown, and no later step runs.
  if (const uint32_t error = manager.Connect(); error != 0) {
    return "ERROR: Unable to install service, cannot get handle to SCM. (" + Code(error) + ")\n";
  }
  uint32_t pathError = 0;
  const std::optional<std::string> path = executablePath(&pathError);
  if (!path) {
    return "ERROR: Unable to install service, cannot determine executable path. (" + Code(pathError) + ")\n";
  }
  ServiceDefinition service;
  service.name = kServiceName;
  service.displayName = kServiceName;
  service.binaryPath = *path;
  service.account = command.account;
  service.password = command.password;
  service.startType = command.startType;
  const ServiceOutcome outcome = manager.Create(service);
  // Any step other than Done, ServiceNotFound included, is reported as a CreateService failure.
  if (outcome.step != ServiceStep::Done) {
    return "ERROR: Unable to install service, CreateService() failed. (" + Code(outcome.error) + ")\n";
  }
  return std::string("Successfully installed ") + kServiceName + " service.\n";
}

std::string Delete(ServiceManager& manager) {
  if (const uint32_t error = manager.Connect(); error != 0) {
    return "ERROR: Unable to install service, cannot get handle to SCM. (" + Code(error) + ")\n";
  }
  const ServiceOutcome outcome = manager.Delete(kServiceName);
  // Failed, and any other step value, fall through to the generic deletion error below.
  switch (outcome.step) {
    case ServiceStep::Done:
      return std::string("Successfully deleted ") + kServiceName + " service.\n";
    case ServiceStep::ServiceNotFound:
      return "ERROR: Cannot find service in SCM database. (" + Code(outcome.error) + ")\n";
    case ServiceStep::Failed:
      break;
  }
  return "ERROR: Unable to delete service, DeleteService() failed. (" + Code(outcome.error) + ")\n";
}

// Start and stop share their messages but for the verb.
std::string StartOrStop(bool start, ServiceManager& manager) {
  // The connect error code is dropped here, and the message gives none.
  if (manager.Connect() != 0) return "ERROR: Unable to get handle to SCM.\n";
  const ServiceOutcome outcome = start ? manager.Start(kServiceName) : manager.Stop(kServiceName);
  switch (outcome.step) {
    case ServiceStep::Done:
      return start ? "Service started successfully.\n" : "Service stopped successfully.\n";
    case ServiceStep::ServiceNotFound:
      return "ERROR: Unable to get handle to service. Is it installed?\n";
    case ServiceStep::Failed:
      break;
  }
  return std::string(start ? "ERROR: Unable to start service (error " : "ERROR: Unable to stop service (error ") +
         Code(outcome.error) + ").\n";
}

}  // namespace

ServiceCommand ParseServiceCommand(std::span<const std::string_view> args) {
  ServiceCommand command;
  // With no arguments, or an unrecognised first argument, the kind stays as ServiceCommand sets it
  // by default; arguments after "-d", "-s" or "-k" are ignored.
  if (args.empty()) return command;
  const std::string_view first = args[0];
  if (first == "-i") {
    command.kind = ServiceCommand::Kind::Install;
    ParseInstallArguments(args.subspan(1), command);
  } else if (first == "-d") {
    command.kind = ServiceCommand::Kind::Delete;
  } else if (first == "-s") {
    command.kind = ServiceCommand::Kind::Start;
  } else if (first == "-k") {
    command.kind = ServiceCommand::Kind::Stop;
  }
  return command;
}

std::string ServiceHelpText() {
  return std::string("\n") + kServiceName + " Service (Version " + kServiceVersion + ")\n" +
         "\t-i [DomainName\\Username] [Password] [-autostart]\n"
         "\t\tInstall service in SCM database and run as specified user\n\t\t(LocalService by default)\n"
         "\t-d\n\t\tDelete service from SCM database\n"
         "\t-s\n\t\tStart service\n"
         "\t-k\n\t\tKill service\n"
         "\t-h\n\t\tHelp (this information)\n\n";
}

std::string ExecuteServiceCommand(const ServiceCommand& command, ServiceManager& manager,
                                  const ExecutablePathSource& executablePath) {
  // Help, and any value outside the listed kinds, fall through to the help text.
  switch (command.kind) {
    case ServiceCommand::Kind::Install:
      return Install(command, manager, executablePath);
    case ServiceCommand::Kind::Delete:
      return Delete(manager);
    case ServiceCommand::Kind::Start:
      return StartOrStop(true, manager);
    case ServiceCommand::Kind::Stop:
      return StartOrStop(false, manager);
    case ServiceCommand::Kind::Help:
      break;
  }
  return ServiceHelpText();
}

std::optional<std::string> RunningExecutablePath(uint32_t* error) {
  // The buffer is one byte longer than the limit so that a truncated readlink result, which fills
  // it completely, is caught by the length test below. For example, with a limit of 4096, a result
  // of 4097 bytes is refused.
  std::string path(kMaxExecutablePathBytes + 1, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) {
    *error = Win32ErrorFromErrno(errno);
    return std::nullopt;
  }
  if (static_cast<std::size_t>(length) > kMaxExecutablePathBytes) {
    *error = kErrorFilenameTooLong;
    return std::nullopt;
  }
  // readlink writes no terminator, so the string is cut back to the bytes it returned.
  path.resize(static_cast<std::size_t>(length));
  // A program file deleted or replaced since it started cannot be run again.
  if (::access(path.c_str(), X_OK) != 0) {
    *error = Win32ErrorFromErrno(errno);
    return std::nullopt;
  }
  return path;
}

int RunServiceCommand(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const ServiceCommand command = ParseServiceCommand(args);
  std::string text;
  // Help never creates a manager, so it works where no service manager can be reached.
  if (command.kind == ServiceCommand::Kind::Help) {
    text = ServiceHelpText();
  } else {
    const std::unique_ptr<ServiceManager> manager = MakeServiceManager();
    text = ExecuteServiceCommand(command, *manager, RunningExecutablePath);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // The exit code is 0 even when the message reports an error.
  return 0;
}

}  // namespace vexaport
