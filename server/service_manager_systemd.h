// The service manager on computers that run systemd.
//
// A service is the unit file "<unit folder>/<unit name>" (unit folder
// /etc/systemd/system), a Type=notify unit that starts the service program
// with no arguments; install, delete, start and stop go through systemctl,
// always run from an argument vector. The unit name is the service name in
// lower case with every run of other characters than letters and digits
// made one '-': "veltrane-teamstead-vexaport-daemon.service".
//
// Accounts (compared without regard to case; a domain before the last '\'
// is ignored unless it is "NT AUTHORITY"):
//
// | account                                               | unit                                  |
// |-------------------------------------------------------|---------------------------------------|
// | NT AUTHORITY\LocalService, NT AUTHORITY\NetworkService | DynamicUser=yes, settings in the state directory (VEXAPORT_SETTINGS_DIR=/var/lib/vexaport/settings) |
// | LocalSystem, NT AUTHORITY\SYSTEM                       | root, no User=                        |
// | anything else, "DOMAIN\name" or "name"                 | User=name; kErrorInvalidServiceAccount when the computer has no such user |
//
// Every unit has StateDirectory=vexaport and LogsDirectory=vexaport (the
// debug log goes to /var/log/vexaport). A password has no use on Linux and
// is not written anywhere. An automatic start is `systemctl enable` (the
// unit is wanted by multi-user.target).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/service_manager.h"
#include "server/service_process.h"

namespace vexaport {

inline constexpr const char* kSystemdUnitFolder = "/etc/systemd/system";

// Runs systemctl with `args` (the arguments after the program name).
using SystemctlRunner = std::function<ProgramResult(const std::vector<std::string>& args)>;

// The unit name of a service name (see above).
std::string UnitNameFor(std::string_view serviceName);

// The unit file of `service`, or nullopt with the Windows error code of why
// it cannot be written (kErrorInvalidServiceAccount, kErrorBadPathname).
std::optional<std::string> UnitFileText(const ServiceDefinition& service, uint32_t* error);

class SystemdServiceManager final : public ServiceManager {
 public:
  SystemdServiceManager(std::filesystem::path unitFolder, SystemctlRunner runner);

  // Runs /usr/bin/systemctl (or /bin/systemctl where that is missing).
  static SystemctlRunner DefaultRunner();

  // The unit folder must be writable: changing services is for the
  // administrator.
  uint32_t Connect() override;
  ServiceOutcome Create(const ServiceDefinition& service) override;
  ServiceOutcome Delete(std::string_view name) override;
  ServiceOutcome Start(std::string_view name) override;
  ServiceOutcome Stop(std::string_view name) override;

 private:
  std::filesystem::path UnitPath(std::string_view name) const { return unitFolder_ / UnitNameFor(name); }
  ProgramResult Run(std::vector<std::string> args) const { return runner_(args); }

  std::filesystem::path unitFolder_;
  SystemctlRunner runner_;
};

}  // namespace vexaport
