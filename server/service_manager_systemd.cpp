#include "server/service_manager_systemd.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "common/device_transport.h"

namespace vexaport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDebSystemdHelper = "/usr/bin/deb-systemd-helper";
constexpr const char* kDebSystemdInvoke = "/usr/bin/deb-systemd-invoke";
constexpr std::array<const char*, 2> kSystemctlPaths = {"/usr/bin/systemctl", "/bin/systemctl"};
constexpr mode_t kUnitFileMode = 0644;
// The longest user name systemd accepts in User=.
constexpr std::size_t kMaxUserNameBytes = 32;
// systemctl's exit statuses that say more than "failed".
constexpr int kSystemctlNoPermission = 4;
constexpr int kSystemctlNoSuchUnit = 5;

// A text for a unit file setting: '%' is the start of a specifier there,
// and line breaks or other control characters cannot be written at all.
std::optional<std::string> EscapeSpecifiers(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// The program path as one quoted word of ExecStart=, with backslashes and
// quotes escaped and '$' kept from variable expansion.
std::optional<std::string> QuoteProgramPath(std::string_view path) {
  const std::optional<std::string> text = EscapeSpecifiers(path);
  if (!text || path.empty() || path.front() != '/') return std::nullopt;
  std::string quoted = "\"";
  for (char c : *text) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  return quoted + "\"";
}

bool ValidUserName(std::string_view name) {
  if (name.empty() || name.size() > kMaxUserNameBytes || name.front() == '-') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

// True for the accounts that run as systemd's dynamic user (see the header).
bool IsDefaultServiceAccount(std::string_view account) {
  const auto [domain, name] = SplitAccount(account);
  const bool systemDomain = domain.empty() || EqualNoCase(domain, "NT AUTHORITY");
  return systemDomain && (EqualNoCase(name, "LocalService") || EqualNoCase(name, "NetworkService"));
}

// The unit's account lines (see the header's table).
std::optional<std::string> AccountLines(std::string_view account, uint32_t* error) {
  const auto [domain, name] = SplitAccount(account);
  if (IsDefaultServiceAccount(account)) return "DynamicUser=yes\n";
  if (EqualNoCase(name, "LocalSystem") || (EqualNoCase(domain, "NT AUTHORITY") && EqualNoCase(name, "SYSTEM"))) {
    return "";
  }
  if (!ValidUserName(name) || ::getpwnam(std::string(name).c_str()) == nullptr) {
    *error = kErrorInvalidServiceAccount;
    return std::nullopt;
  }
  return "User=" + std::string(name) + "\n";
}

// systemctl's failure as a Windows error code: its own reasons where it
// gives one, else `otherwise`.
uint32_t SystemctlError(const ProgramResult& result, uint32_t otherwise) {
  if (result.spawnError != 0) return Win32ErrorFromErrno(result.spawnError);
  if (result.exitStatus == kSystemctlNoPermission) return kErrorAccessDenied;
  if (result.exitStatus == kSystemctlNoSuchUnit) return kErrorServiceDoesNotExist;
  return otherwise;
}

bool Succeeded(const ProgramResult& result) { return result.spawnError == 0 && result.exitStatus == 0; }

// Writes a new unit file whole or not at all: a temporary file beside it,
// fsync, then a hard link under the unit's name, which fails rather than
// replace a unit that appeared meanwhile.
uint32_t WriteNewUnitFile(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".new";
  const UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kUnitFileMode));
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != text.size() || ::fsync(fd.get()) != 0 || ::link(temporary.c_str(), path.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temporary.c_str());
    return Win32ErrorFromErrno(failure);
  }
  ::unlink(temporary.c_str());
  return 0;
}

}  // namespace

std::string UnitNameFor(std::string_view serviceName) {
  std::string name;
  bool separator = false;
  for (char c : serviceName) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (separator && !name.empty()) name += '-';
      separator = false;
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      separator = true;
    }
  }
  return name + ".service";
}

std::optional<std::string> UnitFileText(const ServiceDefinition& service, uint32_t* error,
                                       std::optional<bool> routerGroup) {
  const std::optional<std::string> description = EscapeSpecifiers(service.displayName);
  const std::optional<std::string> program = QuoteProgramPath(service.binaryPath);
  if (!description || !program) {
    *error = kErrorBadPathname;
    return std::nullopt;
  }
  const std::optional<std::string> account = AccountLines(service.account, error);
  if (!account) return std::nullopt;
  const bool group = routerGroup.value_or(::getgrnam(kRouterGroup) != nullptr);
  return "[Unit]\n"
         "Description=" + *description + "\n"
         "Documentation=man:TeamsteadVexaportServer(8)\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "NotifyAccess=main\n"
         "ExecStart=" + *program + "\n" +
         *account +
         // The router's sockets are connectable by this group only.
         (group ? std::string("SupplementaryGroups=") + kRouterGroup + "\n" : std::string()) +
         "StateDirectory=vexaport\n"
         "LogsDirectory=vexaport\n"
         // The service's settings live in its state folder, where the
         // installer writes the frame settings before the first start.
         "Environment=VEXAPORT_SETTINGS_DIR=/var/lib/vexaport/settings\n"
         // The packaged converted frame folder, written by StillPress; what
         // it writes stays writable by the group that shares the folder.
         "ReadWritePaths=-/var/lib/teamstead-vexaport/ConvertedFrameStore\n"
         "UMask=0002\n"
         // 256 sessions of a few descriptors each, the listener, the router,
         // the watcher and the log.
         "LimitNOFILE=8192\n"
         "Restart=on-failure\n"
         // All the service does is listen on its port, reach the router's
         // sockets, write the folders above and run StillPress.
         "CapabilityBoundingSet=\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

PackagedUnitOptions PackagedUnitOptions::FromEnvironment() {
  PackagedUnitOptions options;
  options.packagedFolder = kPackagedUnitFolder;
  const char* package = std::getenv("DPKG_MAINTSCRIPT_PACKAGE");
  options.maintainerScript = package != nullptr && *package != '\0' && ::access(kDebSystemdHelper, X_OK) == 0 &&
                             ::access(kDebSystemdInvoke, X_OK) == 0;
  options.helperRunner = [](const std::vector<std::string>& argv) { return RunProgram(argv); };
  return options;
}

SystemdServiceManager::SystemdServiceManager(fs::path unitFolder, SystemctlRunner runner, PackagedUnitOptions packaged)
    : unitFolder_(std::move(unitFolder)), runner_(std::move(runner)), packaged_(std::move(packaged)) {}

bool SystemdServiceManager::UsesPackagedUnit(std::string_view name) const {
  if (packaged_.packagedFolder.empty()) return false;
  std::error_code error;
  return !fs::exists(UnitPath(name), error) && fs::exists(packaged_.packagedFolder / UnitNameFor(name), error);
}

bool SystemdServiceManager::InstalledUnit(std::string_view name) const {
  std::error_code error;
  return fs::exists(UnitPath(name), error) || UsesPackagedUnit(name);
}

ServiceOutcome SystemdServiceManager::EnablePackagedUnit(const std::string& unit, uint32_t startType) {
  ProgramResult result = Run({"daemon-reload"});
  if (Succeeded(result) && startType == kStartAutomatic) {
    if (packaged_.maintainerScript) {
      // As debhelper's scripts do: a unit the administrator disabled stays
      // disabled through upgrades and reinstalls.
      Helper({kDebSystemdHelper, "unmask", unit});
      if (Succeeded(Helper({kDebSystemdHelper, "--quiet", "was-enabled", unit}))) {
        result = Helper({kDebSystemdHelper, "enable", unit});
      } else {
        result = Helper({kDebSystemdHelper, "update-state", unit});
      }
    } else {
      result = Run({"enable", unit});
    }
  }
  if (!Succeeded(result)) return ServiceOutcome::Fail(SystemctlError(result, kErrorExceptionInService));
  return ServiceOutcome::Ok();
}

SystemctlRunner SystemdServiceManager::DefaultRunner() {
  return [](const std::vector<std::string>& args) {
    std::string program = kSystemctlPaths.front();
    for (const char* candidate : kSystemctlPaths) {
      if (::access(candidate, X_OK) == 0) {
        program = candidate;
        break;
      }
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  };
}

uint32_t SystemdServiceManager::Connect() {
  return ::access(unitFolder_.c_str(), W_OK) == 0 ? 0 : Win32ErrorFromErrno(errno);
}

ServiceOutcome SystemdServiceManager::Create(const ServiceDefinition& service) {
  if (IsDefaultServiceAccount(service.account) && UsesPackagedUnit(service.name)) {
    return EnablePackagedUnit(UnitNameFor(service.name), service.startType);
  }
  const fs::path path = UnitPath(service.name);
  std::error_code exists;
  if (fs::exists(path, exists)) return ServiceOutcome::Fail(kErrorServiceExists);
  uint32_t error = 0;
  const std::optional<std::string> text = UnitFileText(service, &error);
  if (!text) return ServiceOutcome::Fail(error);
  if ((error = WriteNewUnitFile(path, *text)) != 0) {
    return ServiceOutcome::Fail(error == kErrorAlreadyExists ? kErrorServiceExists : error);
  }
  const std::string unit = UnitNameFor(service.name);
  ProgramResult result = Run({"daemon-reload"});
  if (Succeeded(result) && service.startType == kStartAutomatic) result = Run({"enable", unit});
  if (!Succeeded(result)) {
    ::unlink(path.c_str());
    Run({"daemon-reload"});
    return ServiceOutcome::Fail(SystemctlError(result, kErrorExceptionInService));
  }
  return ServiceOutcome::Ok();
}

ServiceOutcome SystemdServiceManager::Delete(std::string_view name) {
  if (UsesPackagedUnit(name)) {
    // The unit file is the package's; inside its scripts its enablement is
    // theirs too (deb-systemd-helper mask and purge).
    if (packaged_.maintainerScript) return ServiceOutcome::Ok();
    const ProgramResult disabled = Run({"disable", UnitNameFor(name)});
    if (!Succeeded(disabled)) return ServiceOutcome::Fail(SystemctlError(disabled, kErrorExceptionInService));
    return ServiceOutcome::Ok();
  }
  const fs::path path = UnitPath(name);
  std::error_code exists;
  if (!fs::exists(path, exists)) return ServiceOutcome::NotFound();
  const ProgramResult disabled = Run({"disable", UnitNameFor(name)});
  if (!Succeeded(disabled)) return ServiceOutcome::Fail(SystemctlError(disabled, kErrorExceptionInService));
  if (::unlink(path.c_str()) != 0) return ServiceOutcome::Fail(Win32ErrorFromErrno(errno));
  // A running unit goes on until it stops; the unit file is gone already,
  // so a failed reload changes nothing about the delete.
  Run({"daemon-reload"});
  return ServiceOutcome::Ok();
}

ServiceOutcome SystemdServiceManager::Start(std::string_view name) {
  if (!InstalledUnit(name)) return ServiceOutcome::NotFound();
  const std::string unit = UnitNameFor(name);
  if (Succeeded(Run({"is-active", "--quiet", unit}))) return ServiceOutcome::Fail(kErrorServiceAlreadyRunning);
  if (packaged_.maintainerScript) {
    // deb-systemd-invoke starts nothing that policy-rc.d forbids or that is
    // not enabled, and says so with success: only the unit's state tells.
    const ProgramResult invoked = Helper({kDebSystemdInvoke, "start", unit});
    if (Succeeded(invoked) && Succeeded(Run({"is-active", "--quiet", unit}))) return ServiceOutcome::Ok();
    if (Succeeded(invoked)) return ServiceOutcome::Fail(kErrorServiceDisabled);
  }
  const ProgramResult started = Run({"start", unit});
  if (Succeeded(started)) return ServiceOutcome::Ok();
  if (const uint32_t error = SystemctlError(started, 0); error != 0) return ServiceOutcome::Fail(error);
  // The service's exit status is its Win32 exit code.
  const ProgramResult shown = Run({"show", "--property=ExecMainStatus", "--value", unit});
  uint32_t status = 0;
  const std::string_view text(shown.output);
  const std::string_view digits = text.substr(0, text.find_first_not_of("0123456789"));
  std::from_chars(digits.data(), digits.data() + digits.size(), status);
  return ServiceOutcome::Fail(status != 0 ? status : kErrorProcessAborted);
}

ServiceOutcome SystemdServiceManager::Stop(std::string_view name) {
  const std::string unit = UnitNameFor(name);
  // A unit deleted while it runs can still be stopped.
  if (!Succeeded(Run({"is-active", "--quiet", unit}))) {
    if (!InstalledUnit(name)) return ServiceOutcome::NotFound();
    return ServiceOutcome::Fail(kErrorServiceNotActive);
  }
  const ProgramResult stopped = Run({"stop", unit});
  if (Succeeded(stopped)) return ServiceOutcome::Ok();
  return ServiceOutcome::Fail(SystemctlError(stopped, kErrorServiceRequestTimeout));
}

}  // namespace vexaport
