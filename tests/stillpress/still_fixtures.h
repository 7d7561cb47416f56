// What the StillPress tests share: test pictures made with QImage, the
// frame a picture must give, and running a program as a child process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stillpress/frame_pixels.h"
#include "stillpress/image_reader.h"

namespace vexaport::testing {

// The StillPress program of this build.
inline std::string StillPressPath() {
  const char* dir = std::getenv("VEXAPORT_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/StillPress";
}

// A picture whose pixels all differ in a known way: red follows x, green
// follows y, blue both, alpha 255 except in the top-left 2 × 2 block, which
// is half transparent (alpha 0x80).
inline QImage MakeTestPicture(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int alpha = (x < 2 && y < 2) ? 0x80 : 0xFF;
      row[x] = qRgba(x & 0xFF, y & 0xFF, (x + 3 * y) & 0xFF, alpha);
    }
  }
  return image;
}

// The frame file StillPress must write for `image`: header, then A, R, G, B
// of each pixel as QImage reports it.
inline std::vector<uint8_t> ExpectedFrameFile(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  std::vector<uint8_t> bytes{static_cast<uint8_t>(argb.width() >> 8), static_cast<uint8_t>(argb.width()),
                             static_cast<uint8_t>(argb.height() >> 8), static_cast<uint8_t>(argb.height())};
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = argb.pixel(x, y);
      bytes.insert(bytes.end(), {static_cast<uint8_t>(qAlpha(p)), static_cast<uint8_t>(qRed(p)),
                                 static_cast<uint8_t>(qGreen(p)), static_cast<uint8_t>(qBlue(p))});
    }
  }
  return bytes;
}

// A frame file: the header, then the pixels.
inline std::vector<uint8_t> FrameFileOf(const FramePixels& frame) {
  const auto header = frame.Header();
  std::vector<uint8_t> bytes(header.begin(), header.end());
  const auto pixels = frame.Bytes();
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

// The frame file the image reader's decoding of `file` gives, read as the
// converter reads (natural orientation); nullopt when it gives no image.
inline std::optional<std::vector<uint8_t>> ReaderFrameFile(const std::vector<uint8_t>& file) {
  QByteArray data(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  const std::optional<FramePixels> frame = FrameFromImage(reader.read());
  if (!frame) return std::nullopt;
  return FrameFileOf(*frame);
}

struct JpegOptions {
  int quality = 75;
  bool progressive = false;
  bool optimized = false;
};

// `image` as the image writer saves it in JPEG.
inline std::vector<uint8_t> SavedJpeg(const QImage& image, JpegOptions options) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(options.quality);
  writer.setProgressiveScanWrite(options.progressive);
  writer.setOptimizedWrite(options.optimized);
  if (!writer.write(image)) return {};
  return {data.begin(), data.end()};
}

struct ProgramRun {
  int exitCode = -1;   // -1 when it did not exit normally
  std::string output;  // what it wrote to standard output
};

// Runs `argv` as a child and waits for it. `inChild` runs in the child
// before the program is executed (async-signal-safe calls only).
inline ProgramRun RunProgram(const std::vector<std::string>& argv, const std::function<void()>& inChild = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    if (inChild) inChild();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ProgramRun run;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace vexaport::testing
