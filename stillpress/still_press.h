// The StillPress program: turns one still image into a frame file.
//
//   StillPress <infilepath> <outfilepath>
//
// Exit code 0 when the whole frame file was written, 1 in every other case.
// Standard output gets only the usage text, the completion line and the
// write-failure line; every other failure exits quietly with 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "stillpress/frame_pixels.h"

namespace vexaport {

inline constexpr int kStillPressSucceeded = 0;
inline constexpr int kStillPressFailed = 1;
// Longest input or output path accepted, in bytes; 255 bytes and over are refused.
inline constexpr std::size_t kMaxStillPathBytes = 254;

// The largest frame, in bytes, that a direct decoder makes: no more than
// the image reader allocates (128 MiB, or the limit in megabytes that the
// environment variable QT_IMAGEIO_MAXALLOC sets lower), so that a larger
// image is left to the reader to refuse as before.
std::size_t MaxDirectFrameBytes();

// Whether the open file `fd` begins with `bytes`.
bool FileStartsWith(int fd, std::span<const uint8_t> bytes);

// Decodes the first image of the regular file at `path` at its natural size
// and orientation into a frame, recognising the format by the file name's
// extension and, failing that, by content. Common PNG and JPEG stills are
// decoded directly; every other still through the image reader module.
// nullopt when the file cannot be opened, is not a regular file, cannot be
// decoded, or has a side longer than a frame header can describe.
std::optional<FramePixels> ReadStillFrame(const char* path);

enum class FrameWriteStatus { Written, CannotCreate, HeaderFailed, PixelsFailed };

struct FrameWriteResult {
  FrameWriteStatus status = FrameWriteStatus::Written;
  std::size_t pixelBytesRemaining = 0;  // PixelsFailed: pixel bytes not written
  std::size_t pixelBytesTotal = 0;      // the frame's pixel bytes, header excluded
};

// Creates (or truncates) the file at `path` and writes the frame's header
// and pixels with as few write calls as the system allows. When any write
// or the final close fails, a regular file that was created is removed
// again, so no partial frame is left for the frame store to load.
FrameWriteResult WriteFrameFile(const char* path, const FramePixels& frame);

// The whole program, given main's arguments; returns the exit code.
int RunStillPress(int argc, const char* const argv[]);

}  // namespace vexaport
