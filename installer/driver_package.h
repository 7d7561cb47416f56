// The router's driver package: a udev rules file that the installation
// copies into the rules directory and uninstalling removes again.
#pragma once

#include <filesystem>
#include <string>

#include "installer/install_log.h"

namespace vexaport::installer {

// The installed copy's path: the rules directory, the priority prefix and
// the package's file name.
std::filesystem::path InstalledDriverPackagePath(const std::filesystem::path& rulesDir);

// Copies the install directory's driver package into the rules directory
// (mode 0644, replacing an older copy in one step). Logs "Installed
// driver." when the copy is in place, and the reason when it is not.
void InstallDriverPackage(const std::string& installDirectory, const std::filesystem::path& rulesDir, InstallLog& log);

// Removes the installed copy when there is one (logging its path and name);
// nothing is logged when there is none.
void RemoveDriverPackage(const std::filesystem::path& rulesDir, InstallLog& log);

// Deletes the driver file `name` from the rules directory; whether it was
// there does not matter.
void DeleteDriverFile(const std::filesystem::path& rulesDir, const std::string& name, InstallLog& log);

}  // namespace vexaport::installer
