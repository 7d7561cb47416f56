#include "stillpress/image_reader.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

#include <bit>
#include <cstring>
#include <memory>

#include "common/image_memory.h"
#include "stillpress/png_decoder.h"
#include "stillpress/still_press.h"

namespace vexaport {
namespace {

constexpr uint32_t kOpaqueAlpha = 0xFF000000u;
constexpr std::size_t kBytesPerMegabyte = std::size_t{1} << 20;

// A pixel word 0xAARRGGBB as it must sit in memory for the bytes to read
// A, R, G, B in that order.
constexpr uint32_t ToFrameOrder(uint32_t argb) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(argb);
  return argb;
}

// Rewrites one row of 0xAARRGGBB words into frame byte order. `orAlpha` is
// ORed into every word first, for formats whose alpha byte is unused.
void RowToFrameOrder(uint32_t* row, std::size_t count, uint32_t orAlpha) {
  for (std::size_t x = 0; x < count; ++x) row[x] = ToFrameOrder(row[x] | orAlpha);
}

// Whether a frame header can describe an image of `size`.
bool FitsFrame(QSize size) {
  return size.width() <= FramePixels::kMaxSidePixels && size.height() <= FramePixels::kMaxSidePixels;
}

void ReleaseImageMemory(void* memory) { delete static_cast<ImageMemory*>(memory); }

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

}  // namespace

std::optional<FramePixels> FrameFromImage(QImage image) {
  if (image.isNull() || !FitsFrame(image.size())) return std::nullopt;
  // RGB32 words are 0xffRRGGBB already; taking them as they are saves a
  // copy of the whole image. The alpha byte is forced anyway, so a decoder
  // that left it undefined cannot leak into the frame.
  uint32_t orAlpha = 0;
  if (image.format() == QImage::Format_RGB32) {
    orAlpha = kOpaqueAlpha;
  } else if (image.format() != QImage::Format_ARGB32) {
    image = std::move(image).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return std::nullopt;
  }

  auto owner = std::make_shared<QImage>(std::move(image));
  const auto width = static_cast<std::size_t>(owner->width());
  const auto height = static_cast<std::size_t>(owner->height());
  const std::size_t packedRowBytes = width * FramePixels::kBytesPerPixel;
  const auto stride = static_cast<std::size_t>(owner->bytesPerLine());
  uint8_t* bits = owner->bits();  // detaches, so the pixels are ours to rewrite
  if (bits == nullptr) return std::nullopt;
  for (std::size_t y = 0; y < height; ++y) {
    uint8_t* row = bits + y * packedRowBytes;
    // Rows closer together than the image's stride move forward in place;
    // a packed row never overtakes the row it is read from.
    if (stride != packedRowBytes) std::memmove(row, bits + y * stride, packedRowBytes);
    RowToFrameOrder(reinterpret_cast<uint32_t*>(row), width, orAlpha);
  }
  return FramePixels::Wrap(std::move(owner), bits, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

QImage AllocateLargeImage(QSize size, QImage::Format format) {
  // Sides that fit a frame keep the byte count far inside std::size_t.
  if (size.isEmpty() || !FitsFrame(size) || format == QImage::Format_Invalid) return {};
  const auto depth = static_cast<std::size_t>(QImage::toPixelFormat(format).bitsPerPixel());
  const std::size_t bytesPerLine = (static_cast<std::size_t>(size.width()) * depth + 31) / 32 * 4;
  const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(size.height());
  const auto limitMegabytes = static_cast<std::size_t>(QImageReader::allocationLimit());
  if (bytes < kHugePageBytes || (limitMegabytes != 0 && bytes > limitMegabytes * kBytesPerMegabyte)) return {};

  auto memory = std::make_unique<ImageMemory>(ImageMemory::Allocate(bytes));
  if (memory->Empty()) return {};
  uint8_t* pixels = memory->Data();
  // The image releases the memory with its last copy.
  QImage image(pixels, size.width(), size.height(), static_cast<qsizetype>(bytesPerLine), format, ReleaseImageMemory,
               memory.get());
  if (!image.isNull()) memory.release();
  return image;
}

std::optional<FramePixels> ReadWithImageReader(int fd, const char* path) {
  // Qt decodes PNG itself, but asks every image plugin first, loading each
  // with its libraries (TIFF, WebP, MNG, colour management...), which takes
  // longer than the decoding. No plugin reads PNG, so for a PNG there is
  // nothing to ask.
  std::optional<PluginsOff> pluginsOff;
  if (FileStartsWith(fd, kPngSignature)) pluginsOff.emplace();

  // By name, Qt picks the decoder from the extension and loads only that
  // plugin, falling back to recognising the content for a mislabelled file.
  // A name that does not survive decoding to QString (bytes that are not
  // UTF-8) is read through the open descriptor, by content alone.
  const QString name = QFile::decodeName(path);
  if (QFile::encodeName(name) == QByteArrayView(path)) {
    ::close(fd);
    QImageReader reader(name);
    return FrameFromImage(ReadFirstImage(reader));
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::nullopt;
  }
  QImageReader reader(&file);
  return FrameFromImage(ReadFirstImage(reader));
}

}  // namespace vexaport
