#include "stillpress/jpeg_decoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace vexaport {
namespace {

// Start of image, then the first byte of the next marker.
constexpr std::array<uint8_t, 3> kJpegStart{0xFF, 0xD8, 0xFF};

// The library's defaults (accurate integer DCT, smooth chroma upsampling)
// are the decoding settings of the general reader. A warning means damaged
// data, whose treatment is left to the general reader.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING;

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::optional<FramePixels> DecodeJpegFrame(std::span<const uint8_t> file, std::size_t maxFrameBytes) {
  if (file.size() < kJpegStart.size() || !std::equal(kJpegStart.begin(), kJpegStart.end(), file.begin()) ||
      file.size() > ULONG_MAX) {
    return std::nullopt;
  }
  const std::unique_ptr<void, HandleDeleter> decoder(tjInitDecompress());
  if (!decoder) return std::nullopt;
  const auto fileBytes = static_cast<unsigned long>(file.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourSpace = 0;
  if (tjDecompressHeader3(decoder.get(), file.data(), fileBytes, &width, &height, &subsampling, &colourSpace) != 0) {
    return std::nullopt;
  }
  if (colourSpace != TJCS_YCbCr && colourSpace != TJCS_GRAY) return std::nullopt;
  if (width <= 0 || height <= 0 || width > FramePixels::kMaxSidePixels || height > FramePixels::kMaxSidePixels) {
    return std::nullopt;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width) * FramePixels::kBytesPerPixel;
  if (rowBytes * static_cast<std::size_t>(height) > maxFrameBytes) return std::nullopt;

  std::optional<FramePixels> frame = FramePixels::Blank(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  if (!frame) return std::nullopt;
  if (tjDecompress2(decoder.get(), file.data(), fileBytes, frame->MutableBytes().data(), width,
                    static_cast<int>(rowBytes), height, TJPF_ARGB, kDecodeFlags) != 0) {
    return std::nullopt;
  }
  return frame;
}

}  // namespace vexaport
