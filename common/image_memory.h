// Memory for large images: decoded stills, the data they are decoded from,
// and frame buffer images. Large buffers are mapped by us and aligned to
// huge pages, so that the kernel can back them with huge pages: a 1920 × 1080
// image then takes four or five page faults in place of two thousand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexaport {

// Size of a huge page, which the kernel can back large buffers with.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// A block of uninitialised bytes that the object owns: a private mapping
// aligned to huge pages when it is at least kHugePageBytes, the heap below
// that. Move-only.
class ImageMemory {
 public:
  ImageMemory() = default;
  ImageMemory(ImageMemory&& other) noexcept;
  ImageMemory& operator=(ImageMemory&& other) noexcept;
  ImageMemory(const ImageMemory&) = delete;
  ImageMemory& operator=(const ImageMemory&) = delete;
  ~ImageMemory();

  // `bytes` uninitialised bytes; an empty object when `bytes` is 0 or the
  // memory cannot be had.
  static ImageMemory Allocate(std::size_t bytes);

  uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return data_ == nullptr; }

 private:
  void Release();

  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mappedBytes_ = 0;  // the whole mapping; 0 for heap memory
};

}  // namespace vexaport
