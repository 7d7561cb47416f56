// Writes the frame buffer as the picture the keyer shows: a 1920 x 1080 PNG
// with an alpha channel, from the top-left corner of the 2048-pixel rows.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace vexaport {

// Writes `frame` (kFrameBufferBytes of A, R, G, B pixels) to `path` as an
// 8-bit RGBA PNG. False with `error` saying what failed when the file could
// not be written or `frame` has the wrong size; a partly written file is
// removed.
bool WriteFramePng(const std::filesystem::path& path, std::span<const uint8_t> frame, std::string* error);

}  // namespace vexaport
