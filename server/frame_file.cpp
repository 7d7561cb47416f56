/*
 * Fills the fixed-size frame buffer image from an open frame file. It checks the image size and
 * takes the file size, then decodes the 4-byte big-endian header and refuses oversized or short
 * files. Next it scatters the pixel rows with preadv to a fixed row stride and zeroes every byte
 * the frame leaves uncovered. ReadAt serves only the header, and each exit reports a
 * FrameFileResult.
 */
#include "server/frame_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "server/hardware_controller.h"

namespace vexaport {
namespace {

// Rows handed to one preadv; the kernel takes at most IOV_MAX.
constexpr std::size_t kRowsPerRead = std::min<std::size_t>(IOV_MAX, kFrameRows);

// Reads up to `bytes` at `offset`; the count read, or -1 with errno.
ssize_t ReadAt(int fd, uint8_t* into, std::size_t bytes, off_t offset) {
  // pread may return fewer bytes than asked, so it loops. End of file stops the loop with a count
  // below `bytes` rather than an error, which lets the caller tell a short file from a failed
  // read.
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd, into + done, bytes - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

FrameFileResult ReadFrameImage(int fd, std::span<uint8_t> image) {
  // Truncated is the default, so each short-file exit only fills in sizes. bytesNeeded starts at
  // 4, so a file shorter than its header reports needing just the header.
  FrameFileResult result{FrameFileStatus::Truncated};
  result.bytesNeeded = kFrameHeaderBytes;
  if (image.size() < kFrameBufferBytes) return result;

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.status = FrameFileStatus::SizeUnknown;
    return result;
  }
  result.fileBytes = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));

  std::array<uint8_t, kFrameHeaderBytes> header{};
  const ssize_t headerRead = ReadAt(fd, header.data(), header.size(), 0);
  if (headerRead < 0) {
    result.status = FrameFileStatus::ReadFailed;
    result.error = errno;
    return result;
  }
  if (static_cast<std::size_t>(headerRead) < header.size()) {
    result.fileBytes = static_cast<std::size_t>(headerRead);
    return result;
  }
  // For example, header bytes 07 80 04 38 give width 1920 and height 1080, so rowBytes is 7680 and
  // bytesNeeded is 8,294,404. TooLarge results also report this figure, because it is set before
  // the check.
  result.width = (uint32_t{header[0]} << 8) | header[1];
  result.height = (uint32_t{header[2]} << 8) | header[3];
  const std::size_t rowBytes = std::size_t{result.width} * 4;
  result.bytesNeeded = kFrameHeaderBytes + rowBytes * result.height;
  if (result.width > kMaxFrameWidth || result.height > kMaxFrameHeight) {
    result.status = FrameFileStatus::TooLarge;
    return result;
  }
  if (result.fileBytes < result.bytesNeeded) return result;

  // Each row goes straight to its place; a read that stops short (the file
  // shrank since its size was taken) resumes inside the row it reached.
  const std::size_t pixelBytes = rowBytes * result.height;
  std::size_t done = 0;
  std::array<iovec, kRowsPerRead> rows{};
  while (done < pixelBytes) {
    // Resumes from the pixel count read so far. With rowBytes 7680 and done 10000, it restarts in
    // row 1 at offset 2320, with a first iovec of 5360 bytes. Later rows in the batch start at
    // their beginning because `within` is reset.
    std::size_t row = done / rowBytes;
    std::size_t within = done % rowBytes;
    std::size_t count = 0;
    for (; count < rows.size() && row < result.height; ++count, ++row, within = 0) {
      rows[count] = {image.data() + row * kFrameRowBytes + within, rowBytes - within};
    }
    const ssize_t n = ::preadv(fd, rows.data(), static_cast<int>(count), static_cast<off_t>(kFrameHeaderBytes + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.status = FrameFileStatus::ReadFailed;
      result.error = errno;
      return result;
    }
    if (n == 0) {
      result.fileBytes = kFrameHeaderBytes + done;
      return result;
    }
    done += static_cast<std::size_t>(n);
  }

  // Everything right of the frame and below it is black.
  if (rowBytes < kFrameRowBytes) {
    for (uint32_t r = 0; r < result.height; ++r) {
      std::memset(image.data() + std::size_t{r} * kFrameRowBytes + rowBytes, 0, kFrameRowBytes - rowBytes);
    }
  }
  // Clears from the end of the last frame row to the end of the buffer. A 1080-row frame covers
  // all 8,847,360 bytes, so nothing is cleared here.
  const std::size_t coveredBytes = std::size_t{result.height} * kFrameRowBytes;
  std::memset(image.data() + coveredBytes, 0, kFrameBufferBytes - coveredBytes);
  result.status = FrameFileStatus::Composed;
  return result;
}

}  // namespace vexaport
