// The image reader module's entry point (see image_reader_module.h).
#include "stillpress/image_reader_module.h"

#include "stillpress/image_reader.h"

extern "C" __attribute__((visibility("default"))) void VexaportStillPressReadWithImageReader(
    int fd, const char* path, std::optional<vexaport::FramePixels>* frame) {
  *frame = vexaport::ReadWithImageReader(fd, path);
}
