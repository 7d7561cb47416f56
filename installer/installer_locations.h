// The system locations the installer helper writes to. Each is a setting
// of the helper, read from the environment, so that an installation can be
// rehearsed (and tested) in a scratch folder.
#pragma once

#include <filesystem>

namespace vexaport::installer {

// Environment variables and their defaults.
inline constexpr const char* kServerSettingsDirVariable = "VEXAPORT_SERVER_SETTINGS_DIR";
inline constexpr const char* kDefaultServerSettingsDir = "/var/lib/vexaport/settings";
inline constexpr const char* kUdevRulesDirVariable = "VEXAPORT_UDEV_RULES_DIR";
inline constexpr const char* kDefaultUdevRulesDir = "/etc/udev/rules.d";

// The path in environment variable `name`, or `fallback` when it is unset
// or empty.
std::filesystem::path EnvironmentPath(const char* name, const std::filesystem::path& fallback);

struct InstallerLocations {
  // The settings directory of the account the server runs as: the service's
  // state directory, where the unit points VEXAPORT_SETTINGS_DIR.
  std::filesystem::path serverSettingsDir;
  // The settings directory of the account running the helper
  // (VEXAPORT_SETTINGS_DIR, else ${XDG_CONFIG_HOME:-$HOME/.config}/vexaport).
  std::filesystem::path clientSettingsDir;
  // Where udev reads local rules; the driver package goes here.
  std::filesystem::path udevRulesDir;

  static InstallerLocations FromEnvironment();
};

}  // namespace vexaport::installer
