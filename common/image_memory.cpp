#include "common/image_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace vexaport {
namespace {

void ReleaseBytes(uint8_t* data, std::size_t mappedBytes) {
  if (data == nullptr) return;
  if (mappedBytes != 0) {
    ::munmap(data, mappedBytes);
  } else {
    delete[] data;
  }
}

// A private anonymous mapping of at least `bytes`, aligned to a huge page and
// advised to use huge pages; null when the mapping fails. `mappedBytes`
// receives the size that must be unmapped.
uint8_t* MapHugePages(std::size_t bytes, std::size_t& mappedBytes) {
  if (bytes > SIZE_MAX - 2 * kHugePageBytes) return nullptr;
  mappedBytes = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  void* base = ::mmap(nullptr, mappedBytes + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  // Keep the huge-page-aligned part of the mapping and return the rest.
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (address + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (aligned != address) ::munmap(base, aligned - address);
  const std::size_t tail = address + mappedBytes + kHugePageBytes - (aligned + mappedBytes);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + mappedBytes), tail);
  void* start = reinterpret_cast<void*>(aligned);
  ::madvise(start, mappedBytes, MADV_HUGEPAGE);  // a hint: without huge pages all still works
  return static_cast<uint8_t*>(start);
}

}  // namespace

ImageMemory::ImageMemory(ImageMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)) {}

ImageMemory& ImageMemory::operator=(ImageMemory&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
  }
  return *this;
}

ImageMemory::~ImageMemory() { Release(); }

void ImageMemory::Release() {
  ReleaseBytes(data_, mappedBytes_);
  data_ = nullptr;
  size_ = 0;
  mappedBytes_ = 0;
}

ImageMemory ImageMemory::Allocate(std::size_t bytes) {
  ImageMemory memory;
  if (bytes == 0) return memory;
  if (bytes >= kHugePageBytes) {
    memory.data_ = MapHugePages(bytes, memory.mappedBytes_);
  } else {
    memory.data_ = new (std::nothrow) uint8_t[bytes];
  }
  if (memory.data_ != nullptr) memory.size_ = bytes;
  return memory;
}

}  // namespace vexaport
