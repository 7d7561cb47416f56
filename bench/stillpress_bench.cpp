// Times the StillPress program against ImageMagick's
// `convert IN -depth 8 rgba:OUT` on the same 1920 × 1080 PNG and JPEG, both
// run as child processes as the server runs its converter, and prints the
// ratios. Goal: StillPress takes at most half of ImageMagick's time.
//
//   stillpress_bench [runs]   (default 15 runs of each program per image)
//
// STILLPRESS and IMAGEMAGICK_CONVERT in the environment override the
// programs' paths. It also checks that both programs decoded the same
// pixels (exactly for the PNG; the largest channel difference for the JPEG,
// where decoders may round differently). Exit code 1 when a run failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDefaultRuns = 15;
constexpr int kJpegQuality = 90;
constexpr double kGoalRatio = 0.5;

struct Timing {
  double wallMs = 0;
  double cpuMs = 0;  // the child's user + system time
};

// Runs `argv` with its output on /dev/null; false when it did not exit 0.
bool RunTimed(const std::vector<std::string>& argv, Timing& timing) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  timing.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  timing.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// A photograph-like picture: smooth gradients, a ripple and fine noise, so
// that the PNG compresses about as well as a real still does.
QImage MakePicture() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 29);  // 0..7
      const int ripple = ((x / 7 + y / 5) % 32);
      row[x] = qRgb((x * 255 / kWidth + noise) & 0xFF, (y * 255 / kHeight + ripple) & 0xFF,
                    ((x + y) * 255 / (kWidth + kHeight) + noise) & 0xFF);
    }
  }
  return image;
}

std::vector<unsigned char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The largest difference of one channel between a frame file (header, then
// A, R, G, B) and ImageMagick's R, G, B, A bytes; -1 when the sizes differ.
int LargestDifference(const std::vector<unsigned char>& frame, const std::vector<unsigned char>& rgba) {
  constexpr std::size_t kHeader = 4;
  if (frame.size() != kHeader + rgba.size()) return -1;
  int largest = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned char* argb = frame.data() + kHeader + i;
    const int pairs[4][2] = {{argb[0], rgba[i + 3]}, {argb[1], rgba[i]}, {argb[2], rgba[i + 1]}, {argb[3], rgba[i + 2]}};
    for (const auto& pair : pairs) largest = std::max(largest, std::abs(pair[0] - pair[1]));
  }
  return largest;
}

std::string FindImageMagick() {
  if (const char* path = std::getenv("IMAGEMAGICK_CONVERT")) return path;
  if (::access("/usr/bin/convert", X_OK) == 0) return "/usr/bin/convert";
  return "convert";
}

}  // namespace

int main(int argc, char* argv[]) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
  const char* stillPressOverride = std::getenv("STILLPRESS");
  const std::string stillPress = stillPressOverride != nullptr ? stillPressOverride : VEXAPORT_STILLPRESS_PATH;
  const std::string imageMagick = FindImageMagick();

  std::string pattern = (fs::temp_directory_path() / "stillpress-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const QImage picture = MakePicture();
  const fs::path png = dir / "still.png";
  const fs::path jpeg = dir / "still.jpg";
  if (!picture.save(QString::fromStdString(png.string()), "PNG") ||
      !picture.save(QString::fromStdString(jpeg.string()), "JPEG", kJpegQuality)) {
    std::fprintf(stderr, "Could not write the test images to %s\n", dir.c_str());
    return 1;
  }

  std::printf("StillPress:  %s\nImageMagick: %s -depth 8 rgba:OUT\n", stillPress.c_str(), imageMagick.c_str());
  std::printf("%d runs of each on a %d x %d picture; times in ms (median, minimum; CPU = user + system)\n\n", runs,
              kWidth, kHeight);
  std::printf("%-5s %-12s %9s %9s %9s\n", "image", "program", "median", "minimum", "CPU");

  bool ok = true;
  for (const fs::path& input : {png, jpeg}) {
    const std::string name = input.extension() == ".png" ? "PNG" : "JPEG";
    const fs::path frame = dir / "frame";
    const fs::path rgba = dir / "frame.rgba";
    const std::vector<std::string> ours{stillPress, input.string(), frame.string()};
    const std::vector<std::string> theirs{imageMagick, input.string(), "-depth", "8", "rgba:" + rgba.string()};
    std::vector<double> oursWall, oursCpu, theirsWall, theirsCpu;
    Timing timing;
    // One run each first, unmeasured, so both start from a warm page cache.
    ok = RunTimed(ours, timing) && RunTimed(theirs, timing) && ok;
    for (int i = 0; i < runs && ok; ++i) {
      ok = RunTimed(ours, timing);
      oursWall.push_back(timing.wallMs);
      oursCpu.push_back(timing.cpuMs);
      ok = ok && RunTimed(theirs, timing);
      theirsWall.push_back(timing.wallMs);
      theirsCpu.push_back(timing.cpuMs);
    }
    if (!ok) {
      std::fprintf(stderr, "A conversion of the %s failed\n", name.c_str());
      break;
    }
    const double ourMedian = Median(oursWall);
    const double theirMedian = Median(theirsWall);
    std::printf("%-5s %-12s %9.1f %9.1f %9.1f\n", name.c_str(), "StillPress", ourMedian,
                *std::min_element(oursWall.begin(), oursWall.end()), Median(oursCpu));
    std::printf("%-5s %-12s %9.1f %9.1f %9.1f\n", name.c_str(), "ImageMagick", theirMedian,
                *std::min_element(theirsWall.begin(), theirsWall.end()), Median(theirsCpu));
    const double ratio = ourMedian / theirMedian;
    std::printf("%-5s ratio StillPress / ImageMagick: %.2f (CPU %.2f), goal <= %.2f: %s\n", name.c_str(), ratio,
                Median(oursCpu) / Median(theirsCpu), kGoalRatio, ratio <= kGoalRatio ? "met" : "MISSED");
    const int difference = LargestDifference(ReadBytes(frame), ReadBytes(rgba));
    if (difference < 0) {
      std::printf("%-5s outputs differ in size\n\n", name.c_str());
      ok = false;
    } else {
      std::printf("%-5s largest channel difference between the two outputs: %d\n\n", name.c_str(), difference);
      if (name == "PNG" && difference != 0) ok = false;
    }
  }
  std::error_code error;
  fs::remove_all(dir, error);
  return ok ? 0 : 1;
}
