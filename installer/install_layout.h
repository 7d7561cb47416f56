// Fixed names of an installation. The install directory (from the
// installation's data) is put in front of each relative name unchanged, so
// it ends with a slash: "/usr/lib/teamstead-vexaport/" + "Server/...".
// The packages lay their files out to match (cmake/Packaging.cmake).
#pragma once

#include <chrono>
#include <cstddef>

namespace vexaport::installer {

inline constexpr const char* kServerProgramName = "Server/TeamsteadVexaportServer";
inline constexpr const char* kConverterProgramName = "Server/StillPress";
inline constexpr const char* kFrameDirectoryName = "Server/FrameStore";
inline constexpr const char* kConvertedFrameDirectoryName = "Server/ConvertedFrameStore";
// The router's driver package: a udev rules file.
inline constexpr const char* kDriverPackageName = "Driver/vexaport.rules";
// The name the installed copy takes in the rules directory; the number
// orders it before the rules that hand devices to the user at the seat.
inline constexpr const char* kInstalledRulesPrefix = "70-";
// The driver file that uninstalling removes from the rules directory: the
// rules under the package's own name, as an administrator copies them by
// hand.
inline constexpr const char* kDriverFileName = "vexaport.rules";
// The router's hardware id: vendor 04B4, product A5C2.
inline constexpr const char* kRouterHardwareId = "USB\\VID_04B4&PID_A5C2";

inline constexpr const char* kServerSettingsKey = "Software\\Veltrane Design\\Veltrane Teamstead Vexaport Daemon";
inline constexpr const char* kClientSettingsKey = "Software\\Veltrane Design\\Veltrane Teamstead Vexaport";
inline constexpr const char* kClientPreferencesKey = "Software\\Veltrane Design\\Veltrane Teamstead Vexaport\\Preferences";
inline constexpr const char* kDefaultServerPort = "9990";

// Longest CustomActionData taken, in UTF-16 units; a longer value counts as
// none at all.
inline constexpr std::size_t kMaxCustomActionDataUnits = 1283;
// How long each server command is waited for before the next step runs.
inline constexpr std::chrono::milliseconds kServerCommandWait{10000};

// Results of Install.
inline constexpr unsigned kInstallSuccess = 0;
inline constexpr unsigned kInstallFailure = 1639;  // ERROR_INVALID_COMMAND_LINE

}  // namespace vexaport::installer
