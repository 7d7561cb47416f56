// The service manager on computers that run systemd.
//
// A service is the unit file "<unit folder>/<unit name>" (unit folder
// /etc/systemd/system), a Type=notify unit that starts the service program
// with no arguments, hardened (no capabilities, a read-only system, only
// the folders it writes); install, delete, start and stop go through
// systemctl, always run from an argument vector. Where the package has
// installed its own unit under /usr/lib/systemd/system, that unit is the
// service (see PackagedUnitOptions). The unit name is the service name in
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
// debug log goes to /var/log/vexaport), and joins the group "vexaport"
// (SupplementaryGroups=) where the computer has it, so it can reach the
// router's sockets. A password has no use on Linux and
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
// Where the package puts its unit.
inline constexpr const char* kPackagedUnitFolder = "/usr/lib/systemd/system";

// Runs systemctl with `args` (the arguments after the program name).
using SystemctlRunner = std::function<ProgramResult(const std::vector<std::string>& args)>;

// The unit name of a service name (see above).
std::string UnitNameFor(std::string_view serviceName);

// The unit file of `service`, or nullopt with the Windows error code of why
// it cannot be written (kErrorInvalidServiceAccount, kErrorBadPathname).
// `routerGroup` says whether the service joins kRouterGroup; unset, it does
// when this computer has that group.
std::optional<std::string> UnitFileText(const ServiceDefinition& service, uint32_t* error,
                                       std::optional<bool> routerGroup = std::nullopt);

// Runs a program with its whole argument vector.
using ProgramRunner = std::function<ProgramResult(const std::vector<std::string>& argv)>;

// Where a packaged unit is used and how it is enabled and started: the
// package's unit (under `packagedFolder`) is used as it stands, unless the
// install names another account than the default one, which needs a unit
// of its own in the unit folder (that one then overrides the packaged one).
// Inside a package's maintainer script (DPKG_MAINTSCRIPT_PACKAGE set) the
// packaged unit is enabled with deb-systemd-helper, so an administrator's
// earlier "disable" is kept, and started with deb-systemd-invoke, so
// /usr/sbin/policy-rc.d is obeyed; removing it leaves its enablement to the
// package's own scripts.
struct PackagedUnitOptions {
  std::filesystem::path packagedFolder;
  bool maintainerScript = false;
  ProgramRunner helperRunner;  // runs deb-systemd-helper and deb-systemd-invoke
  // The options of this computer: kPackagedUnitFolder, the environment, RunProgram.
  static PackagedUnitOptions FromEnvironment();
};

class SystemdServiceManager final : public ServiceManager {
 public:
  SystemdServiceManager(std::filesystem::path unitFolder, SystemctlRunner runner,
                        PackagedUnitOptions packaged = {});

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
  // True when the package's unit is the service's unit: it is there and the
  // unit folder has none of its own.
  bool UsesPackagedUnit(std::string_view name) const;
  bool InstalledUnit(std::string_view name) const;
  ServiceOutcome EnablePackagedUnit(const std::string& unit, uint32_t startType);
  ProgramResult Run(std::vector<std::string> args) const { return runner_(args); }
  ProgramResult Helper(std::vector<std::string> argv) const { return packaged_.helperRunner(argv); }

  std::filesystem::path unitFolder_;
  SystemctlRunner runner_;
  PackagedUnitOptions packaged_;
};

}  // namespace vexaport
