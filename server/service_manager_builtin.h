// The built-in service manager, for computers without systemd (and for
// tests, which select it by setting VEXAPORT_SERVICE_DIR).
//
// Each installed service is a record in the manager's folder
// ($VEXAPORT_SERVICE_DIR, default /var/lib/vexaport/services, made with mode
// 0700 when missing): the settings key named after the service, so the file
// "<folder>/<service name>.json", with these values:
//
// | value            | type  | meaning                                                    |
// |------------------|-------|------------------------------------------------------------|
// | DisplayName      | SZ    | display name                                               |
// | ImagePath        | SZ    | the service program, started with no arguments             |
// | ObjectName       | SZ    | the account named at install (recorded only: the service runs as the user who starts it) |
// | Type             | DWORD | 0x10, a service of its own process                         |
// | Start            | DWORD | 2 automatic, 3 on demand (recorded only: nothing starts services at boot) |
// | ErrorControl     | DWORD | 1, normal                                                  |
// | ProcessId        | DWORD | the running service's pid, 0 when none                     |
// | ProcessStartTime | SZ    | its start time in clock ticks since boot; a pid counts only with its start time |
// | CurrentState     | DWORD | 1 stopped, 2 start pending, 3 stop pending, 4 running      |
// | Win32ExitCode    | DWORD | the exit code of the last run                              |
// | DeletePending    | DWORD | 1: deleted while running; the record goes when the process ends |
//
// Its subkey "<service name>\Environment" holds the environment of the
// install, one "NAME=value" per value; the service runs with it. The
// password of an install is not kept.
//
// Every command holds an exclusive lock on "<folder>/.lock" while it reads
// and changes records, and so does each service's monitor process when it
// records a state change (see server/service_monitor.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "server/service_manager.h"
#include "server/service_process.h"

namespace vexaport {

// How long a start waits for READY=1, and a stop for the process to end.
inline constexpr std::chrono::milliseconds kServiceStartTimeout{30'000};
inline constexpr std::chrono::milliseconds kServiceStopTimeout{30'000};

class BuiltinServiceManager final : public ServiceManager {
 public:
  explicit BuiltinServiceManager(std::filesystem::path folder);

  // $VEXAPORT_SERVICE_DIR, else /var/lib/vexaport/services.
  static std::filesystem::path DefaultFolder();

  // Makes the folder when missing and opens its lock file; the Windows
  // error code of the failure otherwise.
  uint32_t Connect() override;
  ServiceOutcome Create(const ServiceDefinition& service) override;
  ServiceOutcome Delete(std::string_view name) override;
  ServiceOutcome Start(std::string_view name) override;
  ServiceOutcome Stop(std::string_view name) override;

 private:
  std::filesystem::path folder_;
  UniqueFd lockFile_;
};

}  // namespace vexaport
