// The general decoding path: Qt's image reader, which reads every format it
// has a decoder or an image plugin for. The program keeps it in a module of
// its own (see image_reader_module.h) and loads it only for the stills the
// direct decoders do not take, since loading Qt's libraries takes longer
// than decoding a common still.
#pragma once

#include <QImage>

#include <optional>

#include "stillpress/frame_pixels.h"

namespace vexaport {

// Converts `image` from any format into a frame, in place where it can,
// unpremultiplying alpha where the format is premultiplied; formats without
// alpha come out opaque (alpha 0xFF). nullopt when the image is null, a side
// is longer than FramePixels::kMaxSidePixels, or the conversion runs out of
// memory.
std::optional<FramePixels> FrameFromImage(QImage image);

// An uninitialised image of `size` and `format` whose pixels the kernel may
// back with huge pages. A null image when the pixels would be smaller than a
// huge page or larger than the image reader's allocation limit (decoders are
// left to refuse such an image themselves), a side does not fit a frame
// header, or the memory cannot be had.
QImage AllocateLargeImage(QSize size, QImage::Format format);

// Decodes the first image of the open regular file `fd` named `path` at its
// natural size and orientation with the image reader, recognising the
// format by the name's extension and, failing that, by content; closes
// `fd`. nullopt when it cannot be decoded or has a side longer than a frame
// header can describe.
std::optional<FramePixels> ReadWithImageReader(int fd, const char* path);

}  // namespace vexaport
