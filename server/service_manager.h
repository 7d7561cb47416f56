// The service managers behind the server's command line, the command line
// itself and the error codes its messages print.
//
// Error codes. The command line prints Windows system error codes
// ("0x%08X"), so the installer helper and the people reading the messages see
// the same numbers on every platform:
//
// | code   | name                             | when                                                   |
// |--------|----------------------------------|--------------------------------------------------------|
// | 2      | ERROR_FILE_NOT_FOUND             | ENOENT: a file (the service program, systemctl) missing |
// | 3      | ERROR_PATH_NOT_FOUND             | ENOTDIR: a folder on the way is a file                  |
// | 5      | ERROR_ACCESS_DENIED              | EACCES, EPERM, EROFS; systemctl exit status 4           |
// | 8      | ERROR_NOT_ENOUGH_MEMORY          | ENOMEM                                                  |
// | 13     | ERROR_INVALID_DATA               | a service record that does not parse                    |
// | 112    | ERROR_DISK_FULL                  | ENOSPC, EDQUOT                                          |
// | 161    | ERROR_BAD_PATHNAME               | a program path that a unit file cannot hold             |
// | 183    | ERROR_ALREADY_EXISTS             | EEXIST                                                  |
// | 193    | ERROR_BAD_EXE_FORMAT             | ENOEXEC: the service program cannot be executed         |
// | 206    | ERROR_FILENAME_EXCED_RANGE       | ENAMETOOLONG                                            |
// | 1053   | ERROR_SERVICE_REQUEST_TIMEOUT    | no READY=1 within 30 s of a start; still running 30 s after the stop signal |
// | 1056   | ERROR_SERVICE_ALREADY_RUNNING    | start of a running service                              |
// | 1057   | ERROR_INVALID_SERVICE_ACCOUNT    | install for an account this computer does not have (systemd) |
// | 1058   | ERROR_SERVICE_DISABLED           | a package's start that policy-rc.d forbade, or of a disabled unit |
// | 1060   | ERROR_SERVICE_DOES_NOT_EXIST     | the service is not installed                            |
// | 1062   | ERROR_SERVICE_NOT_ACTIVE         | stop of a service that does not run                     |
// | 1064   | ERROR_EXCEPTION_IN_SERVICE       | systemctl failed for another reason (its message is on standard error) |
// | 1067   | ERROR_PROCESS_ABORTED            | the service ended before READY=1 without an exit code of its own, or was killed |
// | 1072   | ERROR_SERVICE_MARKED_FOR_DELETE  | deleted while running: gone once the process ends       |
// | 1073   | ERROR_SERVICE_EXISTS             | install of an installed service                         |
// | n      | the service's own Win32 exit code | the service reported STOPPED (or exited) with n != 0 before READY=1 |
// | 0x20000000 + errno | (application-defined) | any other errno, kept whole rather than folded into a general failure |
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/settings_store.h"

namespace vexaport {

inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorBadPathname = 161;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorInvalidServiceAccount = 1057;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorExceptionInService = 1064;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kErrorServiceExists = 1073;
// Set on codes that carry an errno without a Windows counterpart.
inline constexpr uint32_t kApplicationErrorBit = 0x20000000;

// The Windows error code for an errno value (table above).
uint32_t Win32ErrorFromErrno(int error);

// Start types of an installed service, with the service manager's numbers.
inline constexpr uint32_t kStartAutomatic = 2;
inline constexpr uint32_t kStartOnDemand = 3;
// The account a service runs as when the install names none.
inline constexpr const char* kDefaultServiceAccount = "NT AUTHORITY\\LocalService";

// Whether two texts are equal but for the case of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);
// An account "DOMAIN\name" as {domain, name}: split at the last
// backslash; no backslash gives an empty domain.
std::pair<std::string_view, std::string_view> SplitAccount(std::string_view account);

// What an install creates.
struct ServiceDefinition {
  std::string name;
  std::string displayName;
  std::string binaryPath;
  std::string account;
  std::string password;
  uint32_t startType = kStartOnDemand;
};

// How far an operation on one service got.
enum class ServiceStep : uint8_t {
  Done,             // it did what was asked
  ServiceNotFound,  // there is no such service
  Failed,           // the service is there, the operation failed
};

struct ServiceOutcome {
  ServiceStep step = ServiceStep::Done;
  uint32_t error = 0;  // Windows error code when not Done

  static ServiceOutcome Ok() { return {}; }
  static ServiceOutcome NotFound() { return {ServiceStep::ServiceNotFound, kErrorServiceDoesNotExist}; }
  static ServiceOutcome Fail(uint32_t code) { return {ServiceStep::Failed, code}; }
};

// One service manager: systemd or the built-in one.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // Gets at the manager with the rights to change services. 0 when it can
  // be used, else the Windows error code of why not.
  virtual uint32_t Connect() = 0;
  // Installs a service (Failed with kErrorServiceExists when there is one
  // of that name). Leaves nothing behind when it fails.
  virtual ServiceOutcome Create(const ServiceDefinition& service) = 0;
  // Removes a service from the manager. A running service stays until its
  // process ends and can still be stopped.
  virtual ServiceOutcome Delete(std::string_view name) = 0;
  // Starts the service and returns once it reported READY=1, or failed.
  virtual ServiceOutcome Start(std::string_view name) = 0;
  // Sends the stop control and returns once the process has ended.
  virtual ServiceOutcome Stop(std::string_view name) = 0;
};

// True when systemd is the service manager of this computer:
// /run/systemd/system exists and VEXAPORT_SERVICE_DIR is not set.
bool SystemdRunning();
// systemd when it runs, else the built-in manager on its default folder.
std::unique_ptr<ServiceManager> MakeServiceManager();

// One parsed command line.
struct ServiceCommand {
  enum class Kind : uint8_t { Install, Delete, Start, Stop, Help };
  Kind kind = Kind::Help;
  // Install only.
  std::string account = kDefaultServiceAccount;
  std::string password;
  uint32_t startType = kStartOnDemand;
};

// Parses the arguments after the program name. Only the first selects the
// command, compared exactly; "-d", "-s" and "-k" ignore the rest.
ServiceCommand ParseServiceCommand(std::span<const std::string_view> args);

// The path of the running executable, or nullopt with a Windows error code.
using ExecutablePathSource = std::function<std::optional<std::string>(uint32_t* error)>;
std::optional<std::string> RunningExecutablePath(uint32_t* error);

// Runs `command` against `manager` and returns the console text it prints.
std::string ExecuteServiceCommand(const ServiceCommand& command, ServiceManager& manager,
                                  const ExecutablePathSource& executablePath);

// The help text.
std::string ServiceHelpText();

}  // namespace vexaport
