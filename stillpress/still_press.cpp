#include "stillpress/still_press.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vexaport {
namespace {

// The first bytes of every PNG file.
constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Size of a huge page, which the kernel can back large buffers with.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kBytesPerMegabyte = std::size_t{1} << 20;

// An image buffer mapped by us, aligned to huge pages.
struct MappedPixels {
  void* start;
  std::size_t bytes;
};

void ReleaseMappedPixels(void* info) {
  auto* mapped = static_cast<MappedPixels*>(info);
  ::munmap(mapped->start, mapped->bytes);
  delete mapped;
}

// Whether a frame header can describe an image of `size`.
bool FitsFrame(QSize size) {
  return size.width() <= FramePixels::kMaxSidePixels && size.height() <= FramePixels::kMaxSidePixels;
}

// An uninitialised image of `size` and `format` whose pixels the kernel may
// back with huge pages: a 1920 × 1080 still then takes four page faults in
// place of two thousand. A null image when the pixels would be smaller than
// a huge page or larger than the reader's allocation limit (the decoder is
// left to refuse such an image itself), or the mapping fails.
QImage AllocateLargeImage(QSize size, QImage::Format format) {
  // Sides that fit a frame keep the byte count far inside std::size_t.
  if (size.isEmpty() || !FitsFrame(size) || format == QImage::Format_Invalid) return {};
  const auto depth = static_cast<std::size_t>(QImage::toPixelFormat(format).bitsPerPixel());
  const std::size_t bytesPerLine = (static_cast<std::size_t>(size.width()) * depth + 31) / 32 * 4;
  const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(size.height());
  const auto limitMegabytes = static_cast<std::size_t>(QImageReader::allocationLimit());
  if (bytes < kHugePageBytes || (limitMegabytes != 0 && bytes > limitMegabytes * kBytesPerMegabyte)) return {};

  const std::size_t mappedBytes = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  void* base = ::mmap(nullptr, mappedBytes + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return {};
  // Keep the huge-page-aligned part of the mapping and return the rest.
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (address + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (aligned != address) ::munmap(base, aligned - address);
  const std::size_t tail = address + mappedBytes + kHugePageBytes - (aligned + mappedBytes);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + mappedBytes), tail);
  void* start = reinterpret_cast<void*>(aligned);
  ::madvise(start, mappedBytes, MADV_HUGEPAGE);  // a hint: without huge pages all still works

  auto* mapped = new MappedPixels{start, mappedBytes};
  QImage image(static_cast<uchar*>(start), size.width(), size.height(), static_cast<qsizetype>(bytesPerLine), format,
               ReleaseMappedPixels, mapped);
  if (image.isNull()) ReleaseMappedPixels(mapped);
  return image;
}

// The first image `reader` holds, at its natural size and orientation; a
// null image, without decoding, when its header announces a size no frame
// can describe. Decoders fill an image of the size and format they announce
// in place, so a large one is decoded straight into huge pages.
QImage ReadFirstImage(QImageReader& reader) {
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!FitsFrame(size)) return {};
  QImage image = AllocateLargeImage(size, reader.imageFormat());
  if (!reader.read(&image)) return {};
  return image;
}

// Whether `fd` is a regular file that begins with the PNG signature.
bool StartsWithPngSignature(int fd) {
  std::array<unsigned char, kPngSignature.size()> start{};
  return ::pread(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) && start == kPngSignature;
}

// Turns the loading of Qt plugins off while it exists.
class PluginsOff {
 public:
  PluginsOff() : saved_(QCoreApplication::libraryPaths()) { QCoreApplication::setLibraryPaths({}); }
  ~PluginsOff() { QCoreApplication::setLibraryPaths(saved_); }
  PluginsOff(const PluginsOff&) = delete;
  PluginsOff& operator=(const PluginsOff&) = delete;

 private:
  QStringList saved_;
};

bool IsTooLong(const char* path) { return std::strlen(path) > kMaxStillPathBytes; }

}  // namespace

QImage ReadStill(const char* path) {
  // Non-blocking, so that a FIFO in the frame directory cannot hang the
  // open; only regular files are read at all.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {};
  }
  // Qt decodes PNG itself, but asks every image plugin first, loading each
  // with its libraries (TIFF, WebP, MNG, colour management...), which takes
  // longer than the decoding. No plugin reads PNG, so for a PNG there is
  // nothing to ask.
  std::optional<PluginsOff> pluginsOff;
  if (StartsWithPngSignature(fd)) pluginsOff.emplace();

  // By name, Qt picks the decoder from the extension and loads only that
  // plugin, falling back to recognising the content for a mislabelled file.
  // A name that does not survive decoding to QString (bytes that are not
  // UTF-8) is read through the open descriptor, by content alone.
  const QString name = QFile::decodeName(path);
  if (QFile::encodeName(name) == QByteArrayView(path)) {
    ::close(fd);
    QImageReader reader(name);
    return ReadFirstImage(reader);
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  QImageReader reader(&file);
  return ReadFirstImage(reader);
}

FrameWriteResult WriteFrameFile(const char* path, const FramePixels& frame) {
  FrameWriteResult result;
  const std::span<const uint8_t> pixels = frame.Bytes();
  result.pixelBytesTotal = pixels.size();

  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.status = FrameWriteStatus::CannotCreate;
    return result;
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);

  const auto header = frame.Header();
  std::size_t headerLeft = header.size();
  std::size_t pixelsLeft = pixels.size();
  while (headerLeft + pixelsLeft > 0) {
    iovec parts[2];
    int count = 0;
    if (headerLeft > 0) {
      parts[count++] = {const_cast<uint8_t*>(header.data() + header.size() - headerLeft), headerLeft};
    }
    if (pixelsLeft > 0) {
      parts[count++] = {const_cast<uint8_t*>(pixels.data() + pixels.size() - pixelsLeft), pixelsLeft};
    }
    const ssize_t written = ::writev(fd, parts, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      result.status = headerLeft > 0 ? FrameWriteStatus::HeaderFailed : FrameWriteStatus::PixelsFailed;
      break;
    }
    auto done = static_cast<std::size_t>(written);
    const std::size_t fromHeader = done < headerLeft ? done : headerLeft;
    headerLeft -= fromHeader;
    pixelsLeft -= done - fromHeader;
  }
  result.pixelBytesRemaining = pixelsLeft;
  // Delayed write errors (a full disk, a network file system) surface at close.
  if (::close(fd) != 0 && result.status == FrameWriteStatus::Written) result.status = FrameWriteStatus::PixelsFailed;
  // Only a regular file is removed: a device such as /dev/null given as the
  // output must survive a failed write.
  if (result.status != FrameWriteStatus::Written && regular) ::unlink(path);
  return result;
}

int RunStillPress(int argc, const char* const argv[]) {
  if (argc < 3) {
    std::fputs("Usage: stillPress.exe <infilepath> <outfilepath>\n\n", stdout);
    return kStillPressFailed;
  }
  const char* input = argv[1];
  const char* output = argv[2];
  if (IsTooLong(input) || IsTooLong(output)) return kStillPressFailed;

  // Decoding comes before the output file is created, so an image that
  // cannot be read leaves no file behind.
  std::optional<FramePixels> frame = FramePixels::FromImage(ReadStill(input));
  if (!frame) return kStillPressFailed;

  const FrameWriteResult written = WriteFrameFile(output, *frame);
  if (written.status == FrameWriteStatus::PixelsFailed) {
    std::printf("Failed whilst writing converted file to disk. %zu bytes remained, total size is %zu bytes.\r\n",
                written.pixelBytesRemaining, written.pixelBytesTotal);
  }
  if (written.status != FrameWriteStatus::Written) return kStillPressFailed;
  std::printf("Converted '%s' into '%s'.\r\n", input, output);
  return kStillPressSucceeded;
}

}  // namespace vexaport
