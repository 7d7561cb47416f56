#include "server/service_manager_builtin.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "common/device_transport.h"
#include "common/settings_store.h"
#include "server/service_monitor.h"

extern char** environ;

namespace vexaport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultFolder = "/var/lib/vexaport/services";
// The log folder of the system account the default accounts run as.
constexpr const char* kServiceLogFolder = "/var/log/vexaport";
constexpr const char* kLockFileName = ".lock";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kLockFileMode = 0600;
// How often and how long a stop looks for the monitor to record the end
// of the process it has seen end.
constexpr std::chrono::milliseconds kRecordPollInterval{10};
constexpr std::chrono::milliseconds kRecordSettleTimeout{5'000};

constexpr const char* kDisplayName = "DisplayName";
constexpr const char* kImagePath = "ImagePath";
constexpr const char* kObjectName = "ObjectName";
constexpr const char* kType = "Type";
constexpr const char* kStart = "Start";
constexpr const char* kErrorControl = "ErrorControl";
constexpr const char* kProcessId = "ProcessId";
constexpr const char* kProcessStartTime = "ProcessStartTime";
constexpr const char* kCurrentState = "CurrentState";
constexpr const char* kWin32ExitCode = "Win32ExitCode";
constexpr const char* kDeletePending = "DeletePending";
constexpr uint32_t kOwnProcessType = 0x10;
constexpr uint32_t kNormalErrorControl = 1;

// The variables of the installing command that the service is recorded
// with: its own (VEXAPORT_*: settings, device, log and service folders),
// the program search path, the locale and time zone, and the sanitizers'
// options of a test build. Nothing else of an installer's environment
// (dpkg's, sudo's, a shell's) has any business in a service.
constexpr std::string_view kServicePrefixes[] = {"VEXAPORT_", "LC_"};
constexpr std::string_view kServiceVariables[] = {"PATH",         "LANG",         "LANGUAGE",     "TZ",
                                                  "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};

bool ServiceVariable(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  for (std::string_view prefix : kServicePrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  for (std::string_view variable : kServiceVariables) {
    if (name == variable) return true;
  }
  return false;
}

// Holds the manager's lock file exclusively until destroyed or released.
class RecordLock {
 public:
  explicit RecordLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~RecordLock() { Release(); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  void Release() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string EnvironmentKeyPath(std::string_view name) { return std::string(name) + "\\Environment"; }

struct RecordedProcess {
  pid_t pid = 0;
  uint64_t startTime = 0;
};

RecordedProcess RecordedProcessOf(const SettingsKey& record) {
  RecordedProcess process;
  process.pid = static_cast<pid_t>(record.ReadDword(kProcessId).value_or(0));
  const std::string startTime = record.ReadString(kProcessStartTime).value_or("");
  process.startTime = std::strtoull(startTime.c_str(), nullptr, 10);
  return process;
}

// The recorded process when it still runs: the pid alone may have been
// reused by another program since.
std::optional<RecordedProcess> LiveProcess(const SettingsKey& record) {
  const RecordedProcess process = RecordedProcessOf(record);
  if (process.pid <= 0 || ProcessStartTime(process.pid) != process.startTime) return std::nullopt;
  return process;
}

bool DeletePending(const SettingsKey& record) { return record.ReadDword(kDeletePending).value_or(0) != 0; }

// Removes the record with its subkeys; the Windows error code when it could
// not.
uint32_t RemoveRecord(std::string_view name, const fs::path& folder) {
  if (DeleteKeyTree(name, folder)) return 0;
  std::error_code error;
  fs::remove(KeyFilePath(name, folder), error);
  return error ? Win32ErrorFromErrno(error.value()) : kErrorAccessDenied;
}

// Opens the record of `name` for a command. A deletion that waited for the
// process to end is finished here when the process is gone. nullopt with
// `outcome` NotFound, or Failed with kErrorInvalidData for a record that
// does not parse.
std::optional<SettingsKey> OpenRecord(std::string_view name, const fs::path& folder, ServiceOutcome& outcome) {
  uint32_t error = 0;
  std::optional<SettingsKey> record = SettingsKey::Open(name, &error, folder);
  if (!record) {
    outcome = error == kErrorFileNotFound ? ServiceOutcome::NotFound() : ServiceOutcome::Fail(error);
    return std::nullopt;
  }
  if (DeletePending(*record) && !LiveProcess(*record)) {
    const uint32_t removeError = RemoveRecord(name, folder);
    outcome = removeError == 0 ? ServiceOutcome::NotFound() : ServiceOutcome::Fail(removeError);
    return std::nullopt;
  }
  return record;
}

std::vector<std::string> InstallEnvironment() {
  std::vector<std::string> entries;
  bool settingsFolder = false;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (ServiceVariable(text)) entries.emplace_back(text);
    settingsFolder = settingsFolder || text.starts_with("VEXAPORT_SETTINGS_DIR=");
  }
  // Like a systemd service, the service keeps its settings in its state
  // folder, where the installer writes them, unless the installing
  // environment names another folder.
  if (!settingsFolder) entries.emplace_back("VEXAPORT_SETTINGS_DIR=/var/lib/vexaport/settings");
  return entries;
}

// The account a service of the built-in manager runs as. Only root can run
// a service as another account; anyone else runs it as themselves. An
// account named at install time is looked up by its name after any
// "DOMAIN\"; the default accounts are the "vexaport" system account (which
// the package makes) in the system's own manager folder, and the caller in
// a folder of the caller's own (a test's or a rehearsal's). LocalSystem is
// root. nullopt with kErrorInvalidServiceAccount when the named account is
// missing.
std::optional<std::optional<ServiceIdentity>> ResolveAccount(std::string_view account, bool systemFolder,
                                                             const passwd** user) {
  *user = nullptr;
  if (::geteuid() != 0) return std::optional<ServiceIdentity>();
  const std::string name(SplitAccount(account).second);
  if (EqualNoCase(name, "localsystem") || EqualNoCase(name, "system")) return std::optional<ServiceIdentity>();
  const bool defaultAccount = EqualNoCase(name, "localservice") || EqualNoCase(name, "networkservice");
  if (defaultAccount && !systemFolder) return std::optional<ServiceIdentity>();
  const passwd* found = ::getpwnam(defaultAccount ? kRouterGroup : name.c_str());
  if (found == nullptr) {
    // Without the package's account the default one runs as before.
    if (defaultAccount) return std::optional<ServiceIdentity>();
    return std::nullopt;
  }
  ServiceIdentity identity{found->pw_uid, found->pw_gid, {}};
  int count = 0;
  ::getgrouplist(found->pw_name, found->pw_gid, nullptr, &count);
  identity.groups.resize(static_cast<std::size_t>(std::max(count, 1)), found->pw_gid);
  if (::getgrouplist(found->pw_name, found->pw_gid, identity.groups.data(), &count) < 0) count = 1;
  identity.groups.resize(static_cast<std::size_t>(count));
  *user = found;
  return std::optional<ServiceIdentity>(identity);
}

// Gives the account the folders the service writes, as systemd does for a
// unit's state and logs folders: the settings folder (with everything the
// installer wrote there) and the log folder, where they are the service's
// own folders under /var/lib/vexaport and /var/log/vexaport (a folder named
// elsewhere is someone else's and left as it is).
void GiveFolders(const std::vector<std::string>& environment, const passwd& user) {
  for (const char* variable : {"VEXAPORT_SETTINGS_DIR=", "VEXAPORT_LOG_DIR="}) {
    for (const std::string& entry : environment) {
      if (!entry.starts_with(variable)) continue;
      const fs::path folder = fs::path(entry.substr(std::strlen(variable))).lexically_normal();
      const std::string text = folder.string();
      if (!text.starts_with("/var/lib/vexaport/") && text != kServiceLogFolder) continue;
      std::error_code error;
      fs::create_directories(folder, error);
      if (::lchown(folder.c_str(), user.pw_uid, user.pw_gid) != 0) continue;
      for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        (void)::lchown(it->path().c_str(), user.pw_uid, user.pw_gid);
      }
    }
  }
}

std::vector<std::string> RecordedEnvironment(std::string_view name, const fs::path& folder) {
  std::vector<std::string> entries;
  const std::optional<SettingsKey> key = SettingsKey::Open(EnvironmentKeyPath(name), nullptr, folder);
  if (!key) return entries;
  for (const std::string& value : key->ValueNames()) {
    if (std::optional<std::string> entry = key->ReadString(value)) entries.push_back(std::move(*entry));
  }
  return entries;
}

// The monitor's record keeping: runs in the monitor process at each state
// change of the service it started. A record that a later run of the
// service has taken over is left alone.
void RecordStateChange(const fs::path& folder, const std::string& name, pid_t pid, uint64_t startTime,
                       ServiceState state, uint32_t win32ExitCode) {
  const UniqueFd lockFile(::open((folder / kLockFileName).c_str(), O_RDWR | O_CLOEXEC));
  if (!lockFile.valid()) return;
  const RecordLock lock(lockFile.get());
  std::optional<SettingsKey> record = SettingsKey::Open(name, nullptr, folder);
  if (!record) return;
  const RecordedProcess recorded = RecordedProcessOf(*record);
  if (recorded.pid != pid || recorded.startTime != startTime) return;
  if (state == ServiceState::Stopped) {
    if (DeletePending(*record)) {
      RemoveRecord(name, folder);
      return;
    }
    record->SetDword(kProcessId, 0);
    record->SetString(kProcessStartTime, "0");
    record->SetDword(kWin32ExitCode, win32ExitCode);
  }
  record->SetDword(kCurrentState, static_cast<uint32_t>(state));
  record->Flush();
}

}  // namespace

BuiltinServiceManager::BuiltinServiceManager(fs::path folder) : folder_(std::move(folder)) {}

fs::path BuiltinServiceManager::DefaultFolder() {
  const char* folder = std::getenv("VEXAPORT_SERVICE_DIR");
  return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path(kDefaultFolder);
}

uint32_t BuiltinServiceManager::Connect() {
  if (::mkdir(folder_.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    if (errno != ENOENT) return Win32ErrorFromErrno(errno);
    std::error_code error;
    fs::create_directories(folder_.parent_path(), error);
    if (error) return Win32ErrorFromErrno(error.value());
    if (::mkdir(folder_.c_str(), kFolderMode) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
  }
  lockFile_.Reset(::open((folder_ / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode));
  return lockFile_.valid() ? 0 : Win32ErrorFromErrno(errno);
}

ServiceOutcome BuiltinServiceManager::Create(const ServiceDefinition& service) {
  const RecordLock lock(lockFile_.get());
  uint32_t error = 0;
  if (fs::exists(KeyFilePath(service.name, folder_))) {
    const std::optional<SettingsKey> existing = SettingsKey::Open(service.name, &error, folder_);
    if (!existing || !DeletePending(*existing)) return ServiceOutcome::Fail(kErrorServiceExists);
    if (LiveProcess(*existing)) return ServiceOutcome::Fail(kErrorServiceMarkedForDelete);
  }
  // No leftovers of an earlier record may mix with the new one.
  if (const uint32_t removeError = RemoveRecord(service.name, folder_); removeError != 0) {
    return ServiceOutcome::Fail(removeError);
  }
  const auto failed = [&](uint32_t code) {
    RemoveRecord(service.name, folder_);
    return ServiceOutcome::Fail(code);
  };

  // The environment first: a record is installed once its main key exists.
  std::optional<SettingsKey> environment = SettingsKey::Create(EnvironmentKeyPath(service.name), &error, folder_);
  if (!environment) return failed(error);
  const std::vector<std::string> entries = InstallEnvironment();
  for (std::size_t i = 0; i < entries.size(); ++i) environment->SetString(std::to_string(i), entries[i]);
  if (!environment->Flush()) return failed(Win32ErrorFromErrno(errno));

  std::optional<SettingsKey> record = SettingsKey::Create(service.name, &error, folder_);
  if (!record) return failed(error);
  record->SetString(kDisplayName, service.displayName);
  record->SetString(kImagePath, service.binaryPath);
  record->SetString(kObjectName, service.account);
  record->SetDword(kType, kOwnProcessType);
  record->SetDword(kStart, service.startType);
  record->SetDword(kErrorControl, kNormalErrorControl);
  record->SetDword(kProcessId, 0);
  record->SetString(kProcessStartTime, "0");
  record->SetDword(kCurrentState, static_cast<uint32_t>(ServiceState::Stopped));
  record->SetDword(kWin32ExitCode, 0);
  record->SetDword(kDeletePending, 0);
  if (!record->Flush()) return failed(Win32ErrorFromErrno(errno));
  return ServiceOutcome::Ok();
}

ServiceOutcome BuiltinServiceManager::Delete(std::string_view name) {
  const RecordLock lock(lockFile_.get());
  if (!fs::exists(KeyFilePath(name, folder_))) return ServiceOutcome::NotFound();
  ServiceOutcome outcome;
  std::optional<SettingsKey> record = OpenRecord(name, folder_, outcome);
  if (!record) {
    // A record that does not parse can still be removed.
    if (outcome.error != kErrorInvalidData) return outcome;
  } else if (DeletePending(*record)) {
    return ServiceOutcome::Fail(kErrorServiceMarkedForDelete);
  } else if (LiveProcess(*record)) {
    // Like an open service: it goes when its process ends, and until then
    // it can still be stopped.
    record->SetDword(kDeletePending, 1);
    return record->Flush() ? ServiceOutcome::Ok() : ServiceOutcome::Fail(Win32ErrorFromErrno(errno));
  }
  const uint32_t error = RemoveRecord(name, folder_);
  return error == 0 ? ServiceOutcome::Ok() : ServiceOutcome::Fail(error);
}

ServiceOutcome BuiltinServiceManager::Start(std::string_view name) {
  RecordLock lock(lockFile_.get());
  ServiceOutcome outcome;
  std::optional<SettingsKey> record = OpenRecord(name, folder_, outcome);
  if (!record) return outcome;
  if (DeletePending(*record)) return ServiceOutcome::Fail(kErrorServiceMarkedForDelete);
  if (LiveProcess(*record)) return ServiceOutcome::Fail(kErrorServiceAlreadyRunning);
  uint32_t error = 0;
  const std::optional<std::string> imagePath = record->ReadString(kImagePath, &error);
  if (!imagePath) return ServiceOutcome::Fail(kErrorInvalidData);

  const fs::path folder = folder_;
  const std::string serviceName(name);
  ServiceStateSink sink = [folder, serviceName](pid_t pid, uint64_t startTime, ServiceState state, uint32_t code) {
    RecordStateChange(folder, serviceName, pid, startTime, state, code);
  };
  std::vector<std::string> environment = RecordedEnvironment(name, folder_);
  const passwd* user = nullptr;
  const std::optional<std::optional<ServiceIdentity>> identity =
      ResolveAccount(record->ReadString(kObjectName).value_or(kDefaultServiceAccount),
                     folder_ == fs::path(kDefaultFolder), &user);
  if (!identity) return ServiceOutcome::Fail(kErrorInvalidServiceAccount);
  if (user != nullptr) {
    // Its log goes to a folder of its own, never to a shared one.
    if (std::none_of(environment.begin(), environment.end(),
                     [](const std::string& entry) { return entry.starts_with("VEXAPORT_LOG_DIR="); })) {
      environment.push_back(std::string("VEXAPORT_LOG_DIR=") + kServiceLogFolder);
    }
    environment.push_back(std::string("HOME=") + user->pw_dir);
    GiveFolders(environment, *user);
  }
  std::optional<ServiceLaunch> launch =
      ServiceLaunch::Start(*imagePath, environment, std::move(sink), &error, *identity);
  if (!launch) return ServiceOutcome::Fail(error);

  record->SetDword(kProcessId, static_cast<uint32_t>(launch->pid()));
  record->SetString(kProcessStartTime, std::to_string(launch->startTime()));
  record->SetDword(kCurrentState, static_cast<uint32_t>(ServiceState::StartPending));
  record->SetDword(kWin32ExitCode, 0);
  if (!record->Flush()) {
    // A service that cannot be recorded could never be stopped again.
    const int failure = errno;
    ::kill(launch->pid(), SIGKILL);
    return ServiceOutcome::Fail(Win32ErrorFromErrno(failure));
  }
  // The monitor records the service's state changes under the lock.
  lock.Release();
  const uint32_t code = launch->WaitUntilReady(kServiceStartTimeout);
  return code == 0 ? ServiceOutcome::Ok() : ServiceOutcome::Fail(code);
}

ServiceOutcome BuiltinServiceManager::Stop(std::string_view name) {
  RecordLock lock(lockFile_.get());
  ServiceOutcome outcome;
  std::optional<SettingsKey> record = OpenRecord(name, folder_, outcome);
  if (!record) return outcome;
  const std::optional<RecordedProcess> process = LiveProcess(*record);
  if (!process) return ServiceOutcome::Fail(kErrorServiceNotActive);
  // The pidfd names one process for good; checking the start time once it
  // is open makes sure that it is the recorded one.
  const UniqueFd pidFd(OpenProcessFd(process->pid));
  if (!pidFd.valid() || ProcessStartTime(process->pid) != process->startTime) {
    return ServiceOutcome::Fail(!pidFd.valid() && errno != ESRCH ? Win32ErrorFromErrno(errno)
                                                                 : kErrorServiceNotActive);
  }
  if (!SignalProcessFd(pidFd.get(), SIGTERM)) {
    return ServiceOutcome::Fail(errno == ESRCH ? kErrorServiceNotActive : Win32ErrorFromErrno(errno));
  }
  lock.Release();
  const auto deadline = std::chrono::steady_clock::now() + kServiceStopTimeout;
  if (!WaitProcessFdEnd(pidFd.get(), kServiceStopTimeout)) return ServiceOutcome::Fail(kErrorServiceRequestTimeout);

  // Give the monitor a moment to record the exit code, so that the record
  // tells how the run ended once the stop returns.
  const auto settled = std::min(deadline, std::chrono::steady_clock::now() + kRecordSettleTimeout);
  while (std::chrono::steady_clock::now() < settled) {
    {
      const RecordLock check(lockFile_.get());
      const std::optional<SettingsKey> now = SettingsKey::Open(name, nullptr, folder_);
      if (!now || RecordedProcessOf(*now).pid != process->pid) break;
    }
    std::this_thread::sleep_for(kRecordPollInterval);
  }
  return ServiceOutcome::Ok();
}

}  // namespace vexaport
