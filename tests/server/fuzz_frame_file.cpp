// Feeds arbitrary bytes as a frame file to the frame-buffer composer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/frame_file.h"
#include "server/hardware_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> image(vexaport::kFrameBufferBytes);
  vexaport::ComposeFrameImage(std::span<const uint8_t>(data, size), image);
  return 0;
}
