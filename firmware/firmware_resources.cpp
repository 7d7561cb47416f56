/*
 * Picks the firmware image path by trying the build layout first, then the installed one.
 */
#include "firmware/firmware_resources.h"

#include <array>
#include <system_error>

namespace vexaport {

std::filesystem::path FirmwareImagePath(const std::filesystem::path& programDir) {
  const std::array<std::filesystem::path, 2> candidates = {
      programDir / "resources" / kFirmwareImageName,
      programDir / ".." / "share" / "vexaport" / "resources" / kFirmwareImageName};
  for (const auto& candidate : candidates) {
    // The error_code overload makes a missing or unreadable path give false instead of an
    // exception.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return candidates[0];
}

}  // namespace vexaport
