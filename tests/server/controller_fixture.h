// A HardwareController with its own settings and log folders, a recording
// router and a recording announcer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/debug_log.h"
#include "server/hardware_controller.h"
#include "tests/server/recording_router.h"
#include "tests/support/temp_dir.h"

namespace vexaport::testing {

// Each call becomes one string: "list N" with N from ToIndex, "frames", or "frames+routing". Tests
// compare the whole calls vector.
class RecordingAnnouncer : public ListAnnouncer {
 public:
  std::vector<std::string> calls;
  void QueueListForAll(PortType type) override { calls.push_back("list " + std::to_string(ToIndex(type))); }
  void QueueFramesForAll(bool withRouting) override { calls.push_back(withRouting ? "frames+routing" : "frames"); }
};

// Tests set enabled and directory directly, and the controller reads them back through the
// overrides.
class FixedFrameStore : public FrameStoreLocation {
 public:
  bool enabled = true;
  std::string directory;
  bool FrameStoreEnabled() const override { return enabled; }
  std::string ConvertedFrameDirectory() const override { return directory; }
};

// 127.0.0.2 and 127.0.0.3 as the socket layer stores them.
inline constexpr ClientKey kClientA = 0x0200007Fu;
inline constexpr ClientKey kClientB = 0x0300007Fu;

class ControllerTest : public ::testing::Test {
 protected:
  // The log goes to this test's own folder, and threshold 0 lets every level through.
  void SetUp() override {
    ::setenv("VEXAPORT_LOG_DIR", logs.path().c_str(), 1);
    SetLogThreshold(0);
  }
  void TearDown() override {
    // The controller is destroyed before the threshold goes back to its default.
    controller.reset();
    SetLogThreshold(kDefaultLogThreshold);
  }

  // Builds the controller over whatever the settings folder holds now.
  HardwareController& Start() {
    // router is a borrowed pointer to the object the controller now owns, so it is valid only
    // while controller lives.
    auto device = std::make_unique<RecordingRouter>();
    router = device.get();
    HardwareController::Options options;
    options.settingsDirectory = settings.path();
    options.settingsTimer = &timer;
    controller = std::make_unique<HardwareController>(std::move(device), options);
    controller->SetAnnouncer(&announcer);
    return *controller;
  }

  // Builds the controller and plugs the router in.
  HardwareController& StartPresent() {
    // The arrival's own requests and announcements are cleared, so tests see only what follows.
    Start();
    controller->OnDeviceArrival();
    router->requests.clear();
    announcer.calls.clear();
    return *controller;
  }

  std::string Log() const { return ReadFile(LogFilePath()); }
  std::size_t CountInLog(const std::string& pattern) const {
    const std::string log = Log();
    const std::regex re(pattern);
    // Counts non-overlapping matches across the whole log. The pattern is an ECMAScript regex, so
    // callers escape "." and brackets.
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
  }

  std::vector<RoutePair> SerialRouting() const {
    std::vector<RoutePair> out;
    controller->GetSerialPortRouting(out);
    return out;
  }
  // at() throws for a port outside the routing list; value is that port's partner.
  int32_t PartnerOf(int32_t port) const { return SerialRouting().at(static_cast<std::size_t>(port)).value; }

  TempDir settings;
  TempDir logs;
  WaitableTimer timer;
  RecordingAnnouncer announcer;
  RecordingRouter* router = nullptr;
  // Declared last, so it is destroyed before timer, announcer and the folders it uses.
  std::unique_ptr<HardwareController> controller;
};

}  // namespace vexaport::testing
