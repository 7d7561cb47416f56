// A direct decoder for the PNG files stills usually are: 8 bits a sample,
// not interlaced, grey, grey and alpha, RGB, RGBA or palette. It inflates
// the image data in one pass and writes the pixels straight into a frame.
// Every other PNG file, and every file it has any doubt about, it leaves to
// the general image reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "stillpress/frame_pixels.h"

namespace vexaport {

// The eight bytes every PNG file begins with.
inline constexpr std::array<uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The frame of the PNG file `file`, or nullopt when the file is not one this
// decoder takes on: not a PNG file, another bit depth or colour type,
// interlaced, larger than `maxFrameBytes` as a frame (width × height × 4) or
// than a frame header can describe, or not exactly as the format requires
// (a chunk CRC, the zlib data or its Adler-32 checksum, a chunk out of order,
// an unknown critical chunk, image data too short or too long, missing IEND).
// The general reader then decides what such a file gives, so that no file
// gives another result through this decoder. Bytes after IEND are not read.
std::optional<FramePixels> DecodePngFrame(std::span<const uint8_t> file, std::size_t maxFrameBytes);

}  // namespace vexaport
