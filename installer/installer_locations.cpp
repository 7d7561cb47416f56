/*
 * Resolves the helper's locations. The server settings and udev rules directories come from
 * environment variables with fixed defaults, and the client directory from the settings store.
 */
#include "installer/installer_locations.h"

#include <cstdlib>

#include "common/settings_store.h"

namespace vexaport::installer {

std::filesystem::path EnvironmentPath(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so VEXAPORT_UDEV_RULES_DIR="" gives "/etc/udev/rules.d".
  return (value != nullptr && *value != '\0') ? std::filesystem::path(value) : fallback;
}

InstallerLocations InstallerLocations::FromEnvironment() {
  InstallerLocations locations;
  locations.serverSettingsDir = EnvironmentPath(kServerSettingsDirVariable, kDefaultServerSettingsDir);
  locations.clientSettingsDir = DefaultSettingsDirectory();
  locations.udevRulesDir = EnvironmentPath(kUdevRulesDirVariable, kDefaultUdevRulesDir);
  return locations;
}

}  // namespace vexaport::installer
