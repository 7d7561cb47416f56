// Feeds arbitrary bytes as a frame file to the frame-buffer reader, through
// a memory file as the load reads a frame file from disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/frame_file.h"
#include "server/hardware_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> image(vexaport::kFrameBufferBytes);
  static const int fd = ::memfd_create("frame", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const vexaport::FrameFileResult result = vexaport::ReadFrameImage(fd, image);
  // A frame is composed only from a file that holds all of it.
  if (result.status == vexaport::FrameFileStatus::Composed && size < result.bytesNeeded) std::abort();
  return 0;
}
