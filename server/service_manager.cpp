/*
 * Shared helpers for the service managers: an ASCII case-insensitive compare, splitting of
 * "DOMAIN\name" accounts, mapping of errno values to Windows error codes, and the choice between
 * the systemd and built-in managers. MakeServiceManager picks systemd only when SystemdRunning
 * says so.
 */
#include "server/service_manager.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/settings_store.h"
#include "server/service_manager_builtin.h"
#include "server/service_manager_systemd.h"

namespace vexaport {

namespace {

constexpr const char* kSystemdRuntimeFolder = "/run/systemd/system";

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps negative chars out of tolower, where they are undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::pair<std::string_view, std::string_view> SplitAccount(std::string_view account) {
  const std::size_t slash = account.rfind('\\');
  if (slash == std::string_view::npos) return {std::string_view(), account};
  return {account.substr(0, slash), account.substr(slash + 1)};
}

uint32_t Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    default:
      // Any other errno is kept whole under the application bit, e.g. 22 becomes 0x20000016.
      return kApplicationErrorBit | static_cast<uint32_t>(error);
  }
}

bool SystemdRunning() {
  std::error_code error;
  // Setting VEXAPORT_SERVICE_DIR forces the built-in manager even where systemd runs; the
  // error_code overload makes a failed check yield false instead of throwing.
  return std::getenv("VEXAPORT_SERVICE_DIR") == nullptr && std::filesystem::is_directory(kSystemdRuntimeFolder, error);
}

std::unique_ptr<ServiceManager> MakeServiceManager() {
  if (SystemdRunning()) {
    return std::make_unique<SystemdServiceManager>(kSystemdUnitFolder, SystemdServiceManager::DefaultRunner(),
                                                   PackagedUnitOptions::FromEnvironment());
  }
  return std::make_unique<BuiltinServiceManager>(BuiltinServiceManager::DefaultFolder());
}

}  // namespace vexaport
