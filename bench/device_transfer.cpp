// The device transport against raw Unix sockets, in one run:
//   - DownloadVexaPortFramebuffer of 8,847,360 bytes to the emulator, and the
//     same bytes sent over a raw socket to another process that reads them
//     all and acknowledges;
//   - a small request (ReadDeviceRegister) and a raw 16-byte ping-pong.
// It prints both ratios against their goals (1.2 and 1.5), from the fastest
// of several repetitions of each.
//
// Every process runs on CPU 0: the benchmark pins itself before it starts
// the emulator and the raw partners, which inherit the pinning (a wake-up
// across CPUs costs more than the whole small request). Run it as
//   taskset -c 0 build/release/bin/device_transfer_bench
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/router_state.h"
#include "server/device_connection.h"
#include "server/hardware_controller.h"
#include "tests/emulator/emulator_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace vexaport;

constexpr std::size_t kPingBytes = 16;
constexpr std::size_t kAckBytes = 8;
constexpr double kTransferGoal = 1.2;
constexpr double kRoundTripGoal = 1.5;
constexpr double kFrameLoadGoal = 2.0;
constexpr uint16_t kFrameWidth = 1920;
constexpr uint16_t kFrameHeight = 1080;
// Descriptors a raw partner closes after the fork, all it could inherit.
constexpr int kMaxInheritedFd = 1024;

bool SendAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, uint8_t* data, std::size_t size) {
  return ::recv(fd, data, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// A raw partner process on one end of a socket pair: reads `requestBytes`,
// answers `answerBytes`, until the pair closes.
struct RawPartner {
  pid_t pid = -1;
  int fd = -1;

  bool Start(std::size_t requestBytes, std::size_t answerBytes) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Only its own end stays open here, so every other end closes when
      // its owner closes it.
      for (int other = 3; other < kMaxInheritedFd; ++other) {
        if (other != pair[1]) ::close(other);
      }
      std::vector<uint8_t> request(requestBytes);
      const std::vector<uint8_t> answer(answerBytes, 0x5A);
      while (ReceiveAll(pair[1], request.data(), request.size()) &&
             SendAll(pair[1], answer.data(), answer.size())) {
      }
      ::_exit(0);
    }
    ::close(pair[1]);
    fd = pair[0];
    return true;
  }

  ~RawPartner() {
    if (fd >= 0) ::close(fd);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

// The converted frame folder of the frame-load benchmark.
class BenchFrameStore : public FrameStoreLocation {
 public:
  explicit BenchFrameStore(std::string directory) : directory_(std::move(directory)) {}
  bool FrameStoreEnabled() const override { return true; }
  std::string ConvertedFrameDirectory() const override { return directory_; }

 private:
  std::string directory_;
};

// A 1920 x 1080 frame file as StillPress writes it.
bool WriteFrameFile(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = {kFrameWidth >> 8, kFrameWidth & 0xFF, kFrameHeight >> 8, kFrameHeight & 0xFF};
  bytes.resize(4 + std::size_t{kFrameWidth} * kFrameHeight * 4);
  for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

struct Fixture {
  testing::TempDir dir;
  testing::EmulatorProcess emulator{dir.path()};
  DeviceConnection connection;
  RawPartner transfer;
  RawPartner pingPong;
  std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBufferBytes);

  bool Start() {
    // The partners first, so that they inherit nothing of the emulator's.
    if (!transfer.Start(kFrameBufferBytes, kAckBytes) || !pingPong.Start(kPingBytes, kPingBytes)) {
      std::fprintf(stderr, "cannot start the raw partners\n");
      return false;
    }
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31);
    std::string error;
    if (!emulator.Start(&error)) {
      std::fprintf(stderr, "cannot start the emulator: %s\n", error.c_str());
      return false;
    }
    connection.InitDeviceConnection(nullptr, dir.path());
    if (!connection.OpenDevicePath(emulator.SocketPath())) {
      std::fprintf(stderr, "cannot open the emulated router\n");
      return false;
    }
    return StartController();
  }

  // A HardwareController on a connection of its own, with the router
  // present and a 1920 x 1080 frame routed to the frame buffer.
  bool StartController() {
    std::filesystem::create_directories(frames.path());
    if (!WriteFrameFile(frames.path() / "frame")) {
      std::fprintf(stderr, "cannot write the frame file\n");
      return false;
    }
    auto device = std::make_unique<DeviceConnection>();
    device->InitDeviceConnection(nullptr, dir.path());
    if (!device->OpenDevicePath(emulator.SocketPath())) {
      std::fprintf(stderr, "cannot open the emulated router a second time\n");
      return false;
    }
    HardwareController::Options options;
    options.settingsDirectory = settings.path();
    options.settingsTimer = &timer;
    hwc = std::make_unique<HardwareController>(std::move(device), options);
    hwc->SetFrameStore(&store);
    hwc->RescanConvertedFrames();
    hwc->OnDeviceArrival();
    hwc->SetFrameBufferRouting({{0, u"frame"}});
    std::vector<LabelEntry> route;
    hwc->GetFrameBufferRouting(route);
    if (route.empty() || route[0].text != u"frame") {
      std::fprintf(stderr, "the frame could not be routed to the frame buffer\n");
      return false;
    }
    return true;
  }

  testing::TempDir frames;
  testing::TempDir settings;
  WaitableTimer timer;
  BenchFrameStore store{frames.path().string()};
  std::unique_ptr<HardwareController> hwc;
};

Fixture* gFixture = nullptr;

void BM_FramebufferDownload(benchmark::State& state) {
  for (auto _ : state) {
    if (!gFixture->connection.DownloadVexaPortFramebuffer(gFixture->frame.data(),
                                                          static_cast<uint32_t>(gFixture->frame.size()))) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBufferBytes));
}

void BM_RawTransfer(benchmark::State& state) {
  std::array<uint8_t, kAckBytes> ack{};
  for (auto _ : state) {
    if (!SendAll(gFixture->transfer.fd, gFixture->frame.data(), gFixture->frame.size()) ||
        !ReceiveAll(gFixture->transfer.fd, ack.data(), ack.size())) {
      state.SkipWithError("raw transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBufferBytes));
}

void BM_LoadFrameBuffer(benchmark::State& state) {
  for (auto _ : state) {
    if (!gFixture->hwc->LoadFrameBuffer(0, true, false)) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBufferBytes));
}

void BM_SmallRequest(benchmark::State& state) {
  uint8_t value = 0;
  for (auto _ : state) {
    if (!gFixture->connection.ReadDeviceRegister(kFrameStoreControlRegister, value)) {
      state.SkipWithError("request failed");
      break;
    }
  }
}

void BM_RawPingPong(benchmark::State& state) {
  std::array<uint8_t, kPingBytes> ping{};
  std::array<uint8_t, kPingBytes> pong{};
  for (auto _ : state) {
    if (!SendAll(gFixture->pingPong.fd, ping.data(), ping.size()) ||
        !ReceiveAll(gFixture->pingPong.fd, pong.data(), pong.size())) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
}

// Each benchmark runs several times; the ratios use the fastest repetition
// of each, the one least disturbed by whatever else the machine runs.
constexpr int kRepetitions = 5;
BENCHMARK(BM_FramebufferDownload)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(kRepetitions);
BENCHMARK(BM_RawTransfer)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(kRepetitions);
BENCHMARK(BM_LoadFrameBuffer)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(kRepetitions);
BENCHMARK(BM_SmallRequest)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(kRepetitions);
BENCHMARK(BM_RawPingPong)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(kRepetitions);

// Prints as usual and keeps each benchmark's fastest real time per
// iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const double time = run.GetAdjustedRealTime();
      const auto known = times.find(name);
      if (known == times.end() || time < known->second) times[name] = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

bool PrintRatio(const RecordingReporter& reporter, const char* what, const std::string& ours,
                const std::string& raw, double goal) {
  const auto a = reporter.times.find(ours);
  const auto b = reporter.times.find(raw);
  if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) {
    std::printf("%s: not measured\n", what);
    return false;
  }
  const double ratio = a->second / b->second;
  std::printf("%s: %.3f x raw, fastest of %d runs each (goal at most %.1f): %s\n", what, ratio, kRepetitions, goal,
              ratio <= goal ? "met" : "MISSED");
  return ratio <= goal;
}

}  // namespace

int main(int argc, char** argv) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity (continuing unpinned)");

  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  if (!fixture.Start()) return 1;
  gFixture = &fixture;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gFixture = nullptr;

  const bool transfer = PrintRatio(reporter, "frame buffer download", "BM_FramebufferDownload", "BM_RawTransfer",
                                    kTransferGoal);
  const bool roundTrip = PrintRatio(reporter, "small request round trip", "BM_SmallRequest", "BM_RawPingPong",
                                    kRoundTripGoal);
  const bool load = PrintRatio(reporter, "frame buffer load from a frame file", "BM_LoadFrameBuffer", "BM_RawTransfer",
                               kFrameLoadGoal);
  benchmark::Shutdown();
  return transfer && roundTrip && load ? 0 : 3;
}
