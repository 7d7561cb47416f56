#include "stillpress/still_press.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexaport {
namespace {

// The first image `device` holds; `format` empty means recognise it by content.
QImage ReadFirstImage(QIODevice& device, const QByteArray& format) {
  QImageReader reader(&device, format);
  reader.setAutoTransform(false);  // the natural size and orientation, as stored
  return reader.read();
}

// The lower-case extension of the last path component ("png" for
// "/a/logo.PNG"); empty when the name has none or only begins with a dot.
QByteArray ExtensionOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || dot == name || dot[1] == '\0') return {};
  return QByteArray(dot + 1).toLower();
}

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
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  // Content first, so a mislabelled file still decodes; then the extension,
  // for formats that content alone does not reveal.
  QImage image = ReadFirstImage(file, QByteArray());
  if (image.isNull()) {
    const QByteArray extension = ExtensionOf(path);
    if (!extension.isEmpty() && file.seek(0)) image = ReadFirstImage(file, extension);
  }
  return image;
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
