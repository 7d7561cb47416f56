// The device library against the real VexaportEmulator.
#include "firmware/vexaport_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/emulator/emulator_process.h"
#include "tests/firmware/qt_test_support.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

using testing::EmulatorProcess;
using testing::ProcessEventsUntil;

// Each test gets a fresh temporary directory, set as the device directory the library searches,
// and one VexaPortInstance shared by its steps.
class DeviceLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApplication();
    ::setenv(kDeviceDirEnvVar, dir_.path().c_str(), 1);
  }

  // Starts a router named `name` in the test's device directory.
  std::unique_ptr<EmulatorProcess> StartRouter(const std::string& name = "1") {
    // EXPECT is used here rather than ASSERT because gtest's fatal assertions only compile in
    // functions returning void. The router is returned even when it failed to start.
    testing::EmulatorOptions options;
    options.deviceDir = dir_.path();
    options.name = name;
    auto router = std::make_unique<EmulatorProcess>(options);
    std::string error;
    EXPECT_TRUE(router->Start(&error)) << error;
    return router;
  }

  testing::TempDir dir_;
  VexaPortInstance instance_;
};

// A failed connect still fills in masterPort with the device directory and a matching dictionary,
// but leaves service empty. A later connect, once a router exists, sets service to that router's
// socket.
TEST_F(DeviceLibraryTest, WithoutRouterConnectFailsAndALaterConnectSucceeds) {
  EXPECT_FALSE(ConnectToVexaPortDriverCore(&instance_));
  EXPECT_EQ(instance_.masterPort, dir_.path());
  EXPECT_FALSE(instance_.matchingDictionary.empty());
  EXPECT_TRUE(instance_.service.empty());

  auto router = StartRouter();
  ASSERT_TRUE(ConnectToVexaPortDriverCore(&instance_));
  EXPECT_EQ(instance_.service, router->SocketPath());
  uint32_t productId = 0;
  EXPECT_EQ(GetProductID(&instance_, &productId), kIOReturnSuccess);
  EXPECT_EQ(productId, 0x0A50U);
}

// With two routers the one started first is opened, and only it counts a connection.
TEST_F(DeviceLibraryTest, OpensTheFirstOfTwoRoutersAndASecondConnectLeavesItOpen) {
  auto first = StartRouter("1");
  auto second = StartRouter("2");
  ASSERT_TRUE(ConnectToVexaPortDriverCore(&instance_));
  EXPECT_EQ(instance_.service, first->SocketPath());
  EXPECT_EQ(first->State()["connections"], 1);
  EXPECT_EQ(second->State()["connections"], 0);

  // A connect while already connected returns false and keeps the first router; later requests
  // still go to it, and the second router never sees a connection.
  EXPECT_FALSE(ConnectToVexaPortDriverCore(&instance_));
  EXPECT_EQ(instance_.service, first->SocketPath());
  EXPECT_EQ(SetFPGAVersion(&instance_, 9), kIOReturnSuccess);
  EXPECT_EQ(first->State()["fpgaVersion"], 9);
  EXPECT_EQ(second->State()["connections"], 0);
}

// One failed open must leave service empty and connection null, so the next connect starts clean
// and succeeds.
TEST_F(DeviceLibraryTest, FailedOpenLeavesTheInstanceFreeForTheNextConnect) {
  auto router = StartRouter();
  ASSERT_EQ(router->Command("fail open 1"), "ok");
  EXPECT_FALSE(ConnectToVexaPortDriverCore(&instance_));
  EXPECT_TRUE(instance_.service.empty());
  EXPECT_EQ(instance_.connection, nullptr);
  EXPECT_TRUE(ConnectToVexaPortDriverCore(&instance_));
}

// Every request reaches the router as its own selector in its own form, and
// does what it says there.
TEST_F(DeviceLibraryTest, EveryRequestReachesTheRouterAsItsSelector) {
  auto router = StartRouter();
  ASSERT_TRUE(ConnectToVexaPortDriverCore(&instance_));
  VexaPortInstance* v = &instance_;
  uint32_t value = 0;
  std::array<uint8_t, 12> table{};
  std::vector<uint8_t> gamma(kVexaPortGammaTableBytes);
  // A framebuffer of this size filled with 0x5A; only its request count is checked.
  std::vector<uint8_t> frame(8847360, 0x5A);
  const std::vector<uint8_t> samples = {0x99, 0x99, 0x99};

  struct Step {
    const char* kind;
    std::function<IOReturn()> call;
  };
  // Order matters: the router refuses sample blocks outside a download, so the firmware block must
  // come between Begin and End.
  const std::vector<Step> steps = {
      {"sel:BeginFirmwareDownload", [&] { return BeginFirmwareDownload(v); }},
      {"sel:DownloadVexaPortFirmware", [&] { return DownloadVexaPortFirmware(v, samples.data(), 3); }},
      {"sel:EndFirmwareDownload", [&] { return EndFirmwareDownload(v); }},
      {"sel:DownloadVexaPortFramebuffer",
       [&] { return DownloadVexaPortFramebuffer(v, frame.data(), static_cast<uint32_t>(frame.size())); }},
      {"sel:ReadVexaPortGammaTable", [&] { return ReadVexaPortGammaTable(v, gamma.data()); }},
      {"sel:ProgramVexaPortEEPROMIdentity", [&] { return ProgramVexaPortEEPROMIdentity(v); }},
      {"sel:WriteSettingsToEEPROM", [&] { return WriteSettingsToEEPROM(v, 0x1234); }},
      {"sel:ReadSettingsFromEEPROM", [&] { return ReadSettingsFromEEPROM(v, &value); }},
      {"sel:IsFPGARunning", [&] { return IsFPGARunning(v, &value); }},
      {"sel:GetProductID", [&] { return GetProductID(v, &value); }},
      {"sel:SetFPGAVersion", [&] { return SetFPGAVersion(v, 7); }},
      {"sel:GetFPGAVersion", [&] { return GetFPGAVersion(v, &value); }},
      {"sel:SetVideoOutputSource", [&] { return SetVideoOutputSource(v, 3, static_cast<uint32_t>(-2)); }},
      {"sel:SetVideoMonitoringSource", [&] { return SetVideoMonitoringSource(v, 4, 9); }},
      {"sel:SetDeckControlConnection", [&] { return SetDeckControlConnection(v, 1, 2); }},
      {"sel:SetProcessingOutputSource", [&] { return SetProcessingOutputSource(v, 1, 6); }},
      {"sel:GetVideoOutputSources", [&] { return GetVideoOutputSources(v, table.data(), 12); }},
      {"sel:GetVideoMonitoringSources", [&] { return GetVideoMonitoringSources(v, table.data(), 12); }},
      {"sel:GetDeckControlConnections", [&] { return GetDeckControlConnections(v, table.data(), 12); }},
      {"sel:GetProcessingOutputSources", [&] { return GetProcessingOutputSources(v, table.data(), 2); }},
      {"sel:SetFrameStoreGlobalAlpha", [&] { return SetFrameStoreGlobalAlpha(v, 0x40); }},
  };
  // There must be one step per selector, so adding a selector makes this fail until a step is
  // added for it.
  ASSERT_EQ(steps.size(), selector::kCount);
  for (const Step& step : steps) EXPECT_EQ(step.call(), kIOReturnSuccess) << step.kind;

  const auto state = router->State();
  for (const Step& step : steps) EXPECT_EQ(state["requests"][step.kind], 1) << step.kind;
  // The 3 bytes are the single sample block sent inside the download.
  EXPECT_EQ(state["firmwareBytes"], 3);
  EXPECT_EQ(state["fpgaVersion"], 7);
  EXPECT_EQ(state["eepromSettings"], 0x1234);
  EXPECT_EQ(state["eepromIdentityProgrammed"], true);
  EXPECT_EQ(state["globalAlpha"], 0x40);
  // The last table read was the processing units: unit 1 takes input 6.
  EXPECT_EQ(table[1], 6);
  std::array<uint8_t, 12> outputs{};
  ASSERT_EQ(GetVideoOutputSources(v, outputs.data(), 12), kIOReturnSuccess);
  // The -2 was sent cast to uint32_t (0xFFFFFFFE); the table stores one byte, 0xFE, which reads
  // back as -2 when taken as int8_t.
  EXPECT_EQ(static_cast<int8_t>(outputs[3]), -2);
}

TEST_F(DeviceLibraryTest, ResultCodesComeBackUnchanged) {
  // Before any connect the request gets kIOReturnNotOpenResult.
  EXPECT_EQ(SetFPGAVersion(&instance_, 2), kIOReturnNotOpenResult);
  auto router = StartRouter();
  ASSERT_TRUE(ConnectToVexaPortDriverCore(&instance_));
  ASSERT_EQ(router->Command("fail sel:SetFPGAVersion 1"), "ok");
  // The injected failure comes back as kIOReturnIOError for one call only; the next identical call
  // succeeds.
  EXPECT_EQ(SetFPGAVersion(&instance_, 2), static_cast<IOReturn>(kIOReturnIOError));
  EXPECT_EQ(SetFPGAVersion(&instance_, 2), kIOReturnSuccess);
  // Outside a download the router refuses sample blocks.
  const uint8_t sample = 0x99;
  EXPECT_EQ(DownloadVexaPortFirmware(&instance_, &sample, 1), static_cast<IOReturn>(kIOReturnNotReady));
}

// The library passes `this` log back as the void* context of both static callbacks. Removed also
// records whether the connection was still open when it ran.
struct CallbackLog {
  VexaPortInstance* instance = nullptr;
  int added = 0;
  int removed = 0;
  bool openDuringRemoval = false;

  static void Added(void* context) { ++static_cast<CallbackLog*>(context)->added; }
  static void Removed(void* context) {
    auto* log = static_cast<CallbackLog*>(context);
    ++log->removed;
    // The null check comes first because the removal may happen after the connection is gone.
    log->openDuringRemoval = log->instance->connection != nullptr && log->instance->connection->IsOpen();
  }
};

// With a router already present, installing connects and reports one arrival at once, before any
// event loop runs.
TEST_F(DeviceLibraryTest, NotificationsFollowUnplugAndPlug) {
  auto router = StartRouter();
  CallbackLog log{&instance_};
  ASSERT_TRUE(InstallVexaPortNotification(&instance_, &CallbackLog::Added, &log, &CallbackLog::Removed, &log));
  // Already attached: connected at once, reported once.
  EXPECT_EQ(log.added, 1);
  ASSERT_NE(instance_.connection, nullptr);
  EXPECT_NE(instance_.interestNotification, nullptr);

  // A message of another kind changes nothing.
  VexaPortDeviceNotificationCallback(&instance_, instance_.service, 0xE0000020, nullptr);
  EXPECT_EQ(log.removed, 0);
  EXPECT_NE(instance_.connection, nullptr);

  ASSERT_EQ(router->Command("unplug"), "ok");
  // The unplug is seen only on the event loop, so the test waits for it. Afterwards the
  // connection, the interest notification and the service must all be cleared.
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.removed == 1; }));
  EXPECT_TRUE(log.openDuringRemoval);
  EXPECT_EQ(instance_.connection, nullptr);
  EXPECT_EQ(instance_.interestNotification, nullptr);
  EXPECT_TRUE(instance_.service.empty());

  ASSERT_EQ(router->Command("plug"), "ok");
  // The plug adds a second arrival, and a working IsFPGARunning shows the instance was connected
  // again.
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.added == 2; }));
  uint32_t running = 0;
  EXPECT_EQ(IsFPGARunning(&instance_, &running), kIOReturnSuccess);
  EXPECT_EQ(running, 1U);
  EXPECT_EQ(log.removed, 1);
}

// Installing with no router reports nothing; the arrival is handled later on the event loop.
TEST_F(DeviceLibraryTest, ArrivalAfterInstallConnectsOnTheEventLoop) {
  CallbackLog log{&instance_};
  ASSERT_TRUE(InstallVexaPortNotification(&instance_, &CallbackLog::Added, &log, &CallbackLog::Removed, &log));
  EXPECT_EQ(log.added, 0);
  auto router = StartRouter();
  ASSERT_TRUE(ProcessEventsUntil([&] { return log.added == 1; }));
  EXPECT_EQ(instance_.service, router->SocketPath());
  // A second router arriving is passed over.
  auto second = StartRouter("2");
  // The predicate never becomes true, so this runs the event loop for the full 300 ms to give the
  // second arrival time to be seen.
  ProcessEventsUntil([] { return false; }, 300);
  EXPECT_EQ(log.added, 1);
  EXPECT_EQ(instance_.service, router->SocketPath());
  EXPECT_EQ(second->State()["connections"], 0);
}

// Pointing the device directory at a path that does not exist makes the install fail and leaves
// notificationPort null.
TEST_F(DeviceLibraryTest, InstallFailsWhenTheDirectoryCannotBeWatched) {
  ::setenv(kDeviceDirEnvVar, (dir_.path() / "missing").c_str(), 1);
  EXPECT_FALSE(InstallVexaPortNotification(&instance_, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(instance_.notificationPort, nullptr);
}

}  // namespace
}  // namespace vexaport
