// A direct decoder for JPEG files in the usual colour spaces (YCbCr and
// grey, baseline or progressive): the JPEG library writes the pixels
// straight into a frame as A, R, G, B, with the decoding settings the
// general image reader uses, so the pixels are the same as its own. Every
// other JPEG file, and every file the library has anything to warn about,
// it leaves to the general image reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "stillpress/frame_pixels.h"

namespace vexaport {

// The frame of the JPEG file `file`, at its natural size and orientation, or
// nullopt when the file is not one this decoder takes on: not a JPEG file,
// a colour space other than YCbCr or grey (RGB, CMYK, YCCK), larger than
// `maxFrameBytes` as a frame (width × height × 4), or anything the JPEG
// library reports as an error or a warning (damaged or truncated data). The
// general reader then decides what such a file gives.
std::optional<FramePixels> DecodeJpegFrame(std::span<const uint8_t> file, std::size_t maxFrameBytes);

}  // namespace vexaport
