// The installer helper's two custom actions, Install and Uninstall, with
// everything they reach outside the process passed in, so that they run
// against scratch folders and doubles as well as against the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "installer/device_nodes.h"
#include "installer/firewall_port_mapping.h"
#include "installer/install_layout.h"
#include "installer/install_log.h"
#include "installer/installer_locations.h"

namespace vexaport::installer {

struct InstallerSystem {
  InstallLog& log;
  InstallerLocations locations;
  SharingManagerFactory makeSharingManager;
  UsbDeviceSource& devices;
  std::chrono::milliseconds serverCommandWait = kServerCommandWait;
};

// Install with the installation's CustomActionData (nullopt: none could be
// read). Returns kInstallFailure when there is no data, when the first
// character is neither '1' (server) nor '2' (client), or when the server
// mode fails (the converted frame directory cannot be opened, or no install
// directory was given); kInstallSuccess otherwise.
//
// Server mode: deletes this account's client settings, writes the server's
// frame settings, opens the converted frame directory, runs the server
// program's install command, installs the driver package, runs its start
// command and adds the firewall mapping.
// Client mode: writes the server address and the default port, and then
// the given port when it is 1 to 65535; nothing when no address is given.
uint32_t RunInstall(const std::optional<std::string>& data, InstallerSystem& system);

// Uninstall: deletes this account's client settings; then, when there is
// data (the install directory), removes the firewall mapping, stops and
// removes the service, removes the driver package, the router's device
// nodes and the driver file.
void RunUninstall(const std::optional<std::string>& data, InstallerSystem& system);

}  // namespace vexaport::installer
