#include "stillpress/still_press.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/program_info.h"

#include "stillpress/image_reader_module.h"
#include "stillpress/jpeg_decoder.h"
#include "stillpress/png_decoder.h"

namespace vexaport {
namespace {

// The first bytes of every PNG file, and of every JPEG file.
constexpr std::array<uint8_t, 3> kJpegStart{0xFF, 0xD8, 0xFF};
// Largest file handed to a direct decoder, in bytes; a larger one (it can
// only be so large through chunks that hold no pixels) goes to the image
// reader.
constexpr off_t kMaxDirectFileBytes = off_t{256} << 20;
constexpr std::size_t kBytesPerMegabyte = std::size_t{1} << 20;
// The image reader's allocation limit when the environment sets none, and
// the variable that sets it, in megabytes.
constexpr std::size_t kDefaultReaderLimitBytes = 128 * kBytesPerMegabyte;
constexpr const char* kReaderLimitVariable = "QT_IMAGEIO_MAXALLOC";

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
  if (FileStartsWith(fd, kPngSignature)) return DecodePngFrame;
  if (FileStartsWith(fd, kJpegStart)) {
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

bool IsTooLong(const char* path) { return std::strlen(path) > kMaxStillPathBytes; }

}  // namespace

bool FileStartsWith(int fd, std::span<const uint8_t> bytes) {
  std::array<uint8_t, 16> start{};  // longer than any signature looked for
  if (bytes.size() > start.size()) return false;
  return ::pread(fd, start.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
         std::equal(bytes.begin(), bytes.end(), start.begin());
}

std::size_t MaxDirectFrameBytes() {
  std::size_t limit = kDefaultReaderLimitBytes;
  // The reader takes its limit from the environment, where one is set.
  if (const char* megabytes = std::getenv(kReaderLimitVariable)) {
    char* end = nullptr;
    const long value = std::strtol(megabytes, &end, 10);
    if (end != megabytes && *end == '\0' && value > 0 && static_cast<unsigned long>(value) < limit / kBytesPerMegabyte) {
      limit = static_cast<std::size_t>(value) * kBytesPerMegabyte;
    }
  }
  return limit;
}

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
    std::optional<FramePixels> frame = decode(file, MaxDirectFrameBytes());
    if (frame) {
      ::close(fd);
      return frame;
    }
  }
  return ReadThroughImageReaderModule(fd, path);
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

// The converter's usage, under its real name.
constexpr const char* kStillPressUsage = "Usage: StillPress <infilepath> <outfilepath>\n\n";

int RunStillPress(int argc, const char* const argv[]) {
  if (auto status = AnswerInfoOption(argc, argv, "StillPress", kStillPressUsage)) return *status;
  if (argc < 3) {
    std::fputs(kStillPressUsage, stdout);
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
