// The HardwareController's router presence and frame store against the real
// emulated router, through the real device access layer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "server/debug_log.h"
#include "server/device_connection.h"
#include "server/hardware_controller.h"
#include "tests/emulator/emulator_process.h"
#include "tests/server/controller_fixture.h"

namespace vexaport::testing {
namespace {

using namespace std::chrono_literals;

// One-shot SHA-256 through EVP_Digest, written as lowercase hex with two digits per byte, so 32
// bytes give 64 characters. The three-byte buffer holds two digits and the terminator.
std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Frame file layout: width, then height, each as two big-endian bytes, then w*h*4 pixel bytes
// cycling through 1..251. No pixel byte is 0, so a loaded frame differs from black. For 1920 x
// 1080 that is 4 + 8,294,400 bytes.
std::string FrameFile(uint32_t w, uint32_t h) {
  std::string bytes = {static_cast<char>(w >> 8), static_cast<char>(w & 0xFF), static_cast<char>(h >> 8),
                       static_cast<char>(h & 0xFF)};
  for (uint32_t i = 0; i < w * h * 4; ++i) bytes.push_back(static_cast<char>(1 + i % 251));
  return bytes;
}

class PresenceTest : public ::testing::Test {
 protected:
  // The log folder is set before the threshold. The emulator serves the devices folder that the
  // controller's device layer watches later.
  void SetUp() override {
    ::setenv("VEXAPORT_LOG_DIR", logs.path().c_str(), 1);
    SetLogThreshold(0);
    store.directory = frames.path().string();
    EmulatorOptions options;
    options.deviceDir = devices.path();
    router = std::make_unique<EmulatorProcess>(options);
    ASSERT_TRUE(router->Start());
  }
  // device points into the connection the controller was given, so notifications are stopped while
  // that connection still exists, and only then is the controller destroyed.
  void TearDown() override {
    if (device != nullptr) device->StopNotifications();
    hwc.reset();
    SetLogThreshold(kDefaultLogThreshold);
  }

  // A controller over the real device layer; device events go straight to
  // HandleDeviceEvent, as the service host passes them on.
  void StartController() {
    auto connection = std::make_unique<DeviceConnection>();
    device = connection.get();
    device->InitDeviceConnection([this](uint32_t type, const DeviceEventData* data) { device->HandleDeviceEvent(type, data); },
                                 devices.path());
    HardwareController::Options options;
    options.settingsDirectory = settings.path();
    options.settingsTimer = &timer;
    hwc = std::make_unique<HardwareController>(std::move(connection), options);
    hwc->SetAnnouncer(&announcer);
    hwc->SetFrameStore(&store);
    hwc->RescanConvertedFrames();
    // The emulator is already running, so the arrival is handled by the time this returns, as the
    // first test's immediate presence check shows.
    ASSERT_TRUE(hwc->RegisterDeviceInterest([this](std::function<void()> arrival, std::function<void()> removal) {
      return device->RegisterDeviceCallbacks(std::move(arrival), std::move(removal));
    }));
  }
  // Polls every 10 ms for up to 500 tries, about 5 seconds, then reports whether presence matched.
  bool WaitPresent(bool present) {
    for (int i = 0; i < 500 && hwc->IsDevicePresent() != present; ++i) std::this_thread::sleep_for(10ms);
    return hwc->IsDevicePresent() == present;
  }
  std::string Log() const { return ReadFile(LogFilePath()); }

  TempDir devices, settings, logs, frames;
  WaitableTimer timer;
  RecordingAnnouncer announcer;
  FixedFrameStore store;
  std::unique_ptr<EmulatorProcess> router;
  DeviceConnection* device = nullptr;
  std::unique_ptr<HardwareController> hwc;
};

TEST_F(PresenceTest, ArrivalWithoutARouteLoadsBlackAndFillsTheCaches) {
  // The emulator reports 8 video outputs. GetOutputCount and the video routing list must follow
  // that, while the serial ports stay at 12.
  router->Command("short videoOutputs 8");
  StartController();
  ASSERT_TRUE(hwc->IsDevicePresent());
  const auto state = router->State();
  EXPECT_EQ(state["requests"]["DownloadVexaPortFramebuffer"], 1);
  // No route exists yet, so exactly one download of an all-zero buffer is expected.
  EXPECT_EQ(state["frameBufferSha256"], Sha256Hex(std::vector<uint8_t>(kFrameBufferBytes, 0)));
  EXPECT_NE(Log().find("HWC: Frame file specified in route no longer exists! Resetting route.\n\tHWC: Also loading black.\n"),
            std::string::npos);
  EXPECT_EQ(hwc->GetOutputCount(), 8u);
  std::vector<RoutePair> routes;
  hwc->GetVideoOutputRouting(routes);
  EXPECT_EQ(routes.size(), 8u);
  hwc->GetSerialPortRouting(routes);
  ASSERT_EQ(routes.size(), 12u);
  for (const auto& r : routes) EXPECT_EQ(r.value, -1) << "a free port reads as itself or 0xFF: port " << r.index;
  EXPECT_EQ(state["registers"]["0x40"].get<int>() & 0x80, 0x80);
  EXPECT_EQ(state["registers"]["0x41"].get<int>() & 0x7F, 0x7F);
}

TEST_F(PresenceTest, ARoutedFrameIsDownloadedRowByRow) {
  WriteFile(frames / "full", FrameFile(1920, 1080));
  StartController();
  hwc->SetFrameBufferRouting({{0, u"full"}});
  std::vector<uint8_t> expected(kFrameBufferBytes, 0);
  const std::string file = FrameFile(1920, 1080);
  // File rows are 1920 * 4 = 7,680 bytes and router rows are 8,192. Each row is copied from after
  // the 4-byte header, and the last 512 bytes of each router row stay zero.
  for (std::size_t row = 0; row < 1080; ++row) {
    std::memcpy(expected.data() + row * 8192, file.data() + 4 + row * 7680, 7680);
  }
  EXPECT_EQ(router->State()["frameBufferSha256"], Sha256Hex(expected));

  // An unknown frame name leaves the route at "full" and is logged.
  hwc->SetFrameBufferRouting({{0, u"nothing"}});
  std::vector<LabelEntry> route;
  hwc->GetFrameBufferRouting(route);
  EXPECT_EQ(route.at(0).text, u"full");
  EXPECT_NE(Log().find("HWC: Client specified invalid frame 'nothing' when rerouting framebuffer [0]. Route unchanged.\n"),
            std::string::npos);
}

TEST_F(PresenceTest, RemovalEmptiesRoutingAndArrivalReadsTheRouterAgain) {
  StartController();
  // Port 2 is joined to 9, and client A locks output 1, both before the unplug.
  hwc->SetSerialPortRouting({{2, 9}});
  hwc->SetLocks({{1, u"O"}}, PortType::VideoOutputLocks, kClientA);
  router->Command("unplug");
  ASSERT_TRUE(WaitPresent(false));
  std::vector<RoutePair> routes;
  hwc->GetSerialPortRouting(routes);
  // On removal the serial routing list is emptied, but the output labels keep their 12 entries and
  // client B still sees the lock as "L".
  EXPECT_TRUE(routes.empty());
  std::vector<LabelEntry> labels;
  hwc->GetOutputLabels(labels);
  EXPECT_EQ(labels.size(), 12u);
  hwc->GetLocks(PortType::VideoOutputLocks, labels, kClientB);
  EXPECT_EQ(labels.at(1).text, u"L");

  router->Command("plug");
  ASSERT_TRUE(WaitPresent(true));
  hwc->GetSerialPortRouting(routes);
  ASSERT_EQ(routes.size(), 12u);
  EXPECT_EQ(routes[2].value, 9) << "the router kept the connection while unplugged";
  // The join reads back from both ends, with 9 paired to 2.
  EXPECT_EQ(routes[9].value, 2);
}

}  // namespace
}  // namespace vexaport::testing
