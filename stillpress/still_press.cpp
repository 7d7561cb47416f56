#include "stillpress/still_press.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stillpress/image_memory.h"
#include "stillpress/jpeg_decoder.h"
#include "stillpress/png_decoder.h"

namespace vexaport {
namespace {

// The first bytes of every PNG file, and of every JPEG file.
constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<unsigned char, 3> kJpegStart{0xFF, 0xD8, 0xFF};
// Largest file handed to a direct decoder, in bytes; a larger one (it can
// only be so large through chunks that hold no pixels) goes to the image
// reader.
constexpr off_t kMaxDirectFileBytes = off_t{256} << 20;

// Whether a frame header can describe an image of `size`.
bool FitsFrame(QSize size) {
  return size.width() <= FramePixels::kMaxSidePixels && size.height() <= FramePixels::kMaxSidePixels;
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

// Whether the file `fd` begins with `signature`.
template <std::size_t kBytes>
bool StartsWith(int fd, const std::array<unsigned char, kBytes>& signature) {
  std::array<unsigned char, kBytes> start{};
  return ::pread(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) && start == signature;
}

// The file name's extension in lower case: what follows the last dot of its
// last component; empty when it has none.
std::string LowerCaseExtension(const char* path) {
  const char* name = std::strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  const char* dot = std::strrchr(name, '.');
  std::string extension = dot != nullptr ? dot + 1 : "";
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// The direct decoder for the file `fd` named `path`, if one takes it. The
// image reader picks a decoder by the name's extension first and by the
// content when that decoder cannot read the file. Content with the PNG
// signature reaches its PNG decoder under any name, since no decoder for
// another extension reads it; a JPEG file is taken only under a JPEG
// extension or none, where the reader surely picks its JPEG decoder.
using DirectDecoder = std::optional<FramePixels> (*)(std::span<const uint8_t>, std::size_t);
DirectDecoder DirectDecoderFor(int fd, const char* path) {
  if (StartsWith(fd, kPngSignature)) return DecodePngFrame;
  if (StartsWith(fd, kJpegStart)) {
    const std::string extension = LowerCaseExtension(path);
    if (extension == "jpg" || extension == "jpeg" || extension.empty()) return DecodeJpegFrame;
  }
  return nullptr;
}

// The whole regular file `fd` of `size` bytes; empty when it cannot be read
// or is not `size` bytes long, as when it is being written.
std::vector<uint8_t> ReadWholeFile(int fd, off_t size) {
  std::vector<uint8_t> bytes;
  if (size <= 0 || size > kMaxDirectFileBytes) return bytes;
  // One byte more than expected shows a file that grew.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled != static_cast<std::size_t>(size)) return {};
  bytes.resize(filled);
  return bytes;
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

// Decodes the first image of the open regular file `fd` named `path` with
// the image reader and closes `fd`; a null image when it cannot be decoded.
QImage ReadWithImageReader(int fd, const char* path) {
  // Qt decodes PNG itself, but asks every image plugin first, loading each
  // with its libraries (TIFF, WebP, MNG, colour management...), which takes
  // longer than the decoding. No plugin reads PNG, so for a PNG there is
  // nothing to ask.
  std::optional<PluginsOff> pluginsOff;
  if (StartsWith(fd, kPngSignature)) pluginsOff.emplace();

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

}  // namespace

std::optional<FramePixels> ReadStillFrame(const char* path) {
  // Non-blocking, so that a FIFO in the frame directory cannot hang the
  // open; only regular files are read at all.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // The common stills are decoded directly, much faster than through the
  // image reader; whatever a direct decoder does not take on goes to the
  // image reader, as every other file does.
  if (const DirectDecoder decode = DirectDecoderFor(fd, path)) {
    const std::vector<uint8_t> file = ReadWholeFile(fd, info.st_size);
    std::optional<FramePixels> frame = decode(file, ReaderAllocationLimitBytes());
    if (frame) {
      ::close(fd);
      return frame;
    }
  }
  return FramePixels::FromImage(ReadWithImageReader(fd, path));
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
  std::optional<FramePixels> frame = ReadStillFrame(input);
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
