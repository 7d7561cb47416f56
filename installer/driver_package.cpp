/*
 * Installs and removes the router's udev rules. Installing copies the install directory's package
 * in under the "70-" prefix. Uninstalling deletes that copy and also a file under the package's
 * bare name. Failures are only logged, never returned.
 */
#include "installer/driver_package.h"

#include "installer/install_layout.h"

namespace vexaport::installer {
namespace fs = std::filesystem;

fs::path InstalledDriverPackagePath(const fs::path& rulesDir) {
  // With rulesDir "/etc/udev/rules.d" this gives "/etc/udev/rules.d/70-vexaport.rules".
  return rulesDir / (std::string(kInstalledRulesPrefix) + fs::path(kDriverPackageName).filename().string());
}

void InstallDriverPackage(const std::string& installDirectory, const fs::path& rulesDir, InstallLog& log) {
  // The install directory is joined as a string, not with operator/, so it must end with a slash.
  const fs::path source = installDirectory + kDriverPackageName;
  const fs::path target = InstalledDriverPackagePath(rulesDir);
  // udev may read the folder at any moment: the copy is made beside the
  // target and renamed over it, so udev sees the old rules or the new ones.
  const fs::path temporary = target.string() + ".vexaport-new";
  std::error_code error;
  fs::create_directories(rulesDir, error);
  if (fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error)) {
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read, error);
    // The rename runs only when both the copy and the chmod succeeded; an error from any of the
    // three steps falls through to the cleanup below.
    if (!error) fs::rename(temporary, target, error);
  }
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    log.Logf("VPCSINSTALL: Failed to install udev rules [%s] as [%s] (%s).\n", source.c_str(), target.c_str(),
             error.message().c_str());
    return;
  }
  log.Logf("VPCSINSTALL: Installed udev rules.\n");
}

void RemoveDriverPackage(const fs::path& rulesDir, InstallLog& log) {
  const fs::path installed = InstalledDriverPackagePath(rulesDir);
  std::error_code error;
  // symlink_status makes a dangling link count as installed. A failed status check counts as
  // nothing installed and returns without a log line.
  if (!fs::exists(fs::symlink_status(installed, error))) return;
  log.Logf("VPCSINSTALL: Found installed udev rules as [%s]\n", installed.c_str());
  log.Logf("VPCSINSTALL: Installed udev rules file is %s\n", installed.filename().c_str());
  if (fs::remove(installed, error)) {
    log.Logf("VPCSINSTALL: Removed udev rules from system.\n");
  } else {
    log.Logf("VPCSINSTALL: Failed to remove [%s] (%s).\n", installed.c_str(), error.message().c_str());
  }
}

void DeleteDriverFile(const fs::path& rulesDir, const std::string& name, InstallLog& log) {
  const fs::path file = rulesDir / name;
  log.Logf("VPCSINSTALL: Removing udev rules file [%s]\n", file.c_str());
  std::error_code error;
  // Errors are ignored, including a missing file.
  fs::remove(file, error);
}

}  // namespace vexaport::installer
