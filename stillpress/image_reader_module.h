// The image reader module: the image reader path (image_reader.h) built as
// a module that the program loads from its own folder when a still needs
// it. The program itself then does not load Qt's libraries, whose loading
// takes longer than decoding a common still.
#pragma once

#include <optional>

#include "stillpress/frame_pixels.h"

namespace vexaport {

// The module's file name, in the program's folder.
inline constexpr const char* kImageReaderModuleFile = "stillpress_image_reader.so";
// The module's entry point: ReadWithImageReader(fd, path) into `*frame`.
inline constexpr const char* kImageReaderModuleEntry = "VexaportStillPressReadWithImageReader";
using ImageReaderModuleEntry = void (*)(int fd, const char* path, std::optional<FramePixels>* frame);

// Decodes the open regular file `fd` named `path` through the module, as
// ReadWithImageReader does, and closes `fd`. nullopt when the still cannot
// be decoded, or the module cannot be loaded.
std::optional<FramePixels> ReadThroughImageReaderModule(int fd, const char* path);

}  // namespace vexaport
