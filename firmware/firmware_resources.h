// Where the updater finds its firmware image.
#pragma once

#include <filesystem>

namespace vexaport {

inline constexpr const char* kFirmwareImageName = "Data1.bin";

// The image beside the program: <programDir>/resources/Data1.bin in a build,
// <programDir>/../share/vexaport/resources/Data1.bin in an installation.
// The first of these that exists, else the first (whose read then fails).
std::filesystem::path FirmwareImagePath(const std::filesystem::path& programDir);

}  // namespace vexaport
