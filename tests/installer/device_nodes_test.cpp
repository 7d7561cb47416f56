/*
 * Checks how installed USB device nodes are matched against a router's hardware id and then
 * removed. FakeDeviceSource records each removal and CollectingInstallLog captures each message.
 * The tests also cover the text that HardwareIdOf builds, the log lines written when enumeration
 * or removal fails, and whether the real udev source can list this machine's devices.
 */
#include "installer/device_nodes.h"

#include <gtest/gtest.h>

#include "installer/udev_device_source.h"
#include "tests/installer/installer_fixture.h"

namespace vexaport::installer::testing {
namespace {

// Each row's first field is also the sysPath that FakeDeviceSource records, so the expected list
// is just the removed rows' labels in row order. Vendor and product compare without regard to
// letter case and the revision is ignored. A product matches when it begins with the id's PID, so
// a5c21 matches a5c2, while a5c and empty ids do not.
TEST(DeviceNodes, TheRoutersIdMatchesWithoutRegardToCaseOverItsLength) {
  const struct {
    UsbDevice device;
    bool removed;
  } rows[] = {
      {{"upper", "04B4", "A5C2", "0001"}, true},
      {{"lower", "04b4", "a5c2", "0001"}, true},
      {{"no revision", "04b4", "a5c2", ""}, true},
      {{"longer product", "04b4", "a5c21", "0001"}, true},  // begins with the id
      {{"other product", "04b4", "a5c3", "0001"}, false},
      {{"other vendor", "04b5", "a5c2", "0001"}, false},
      {{"short product", "04b4", "a5c", ""}, false},
      {{"no vendor", "", "a5c2", "0001"}, false},
      {{"no product", "04b4", "", "0001"}, false},
  };
  FakeDeviceSource source;
  // emplace gives an engaged, empty list, so enumeration succeeds and returns only the rows pushed
  // below.
  source.devices.emplace();
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    source.devices->push_back(row.device);
    if (row.removed) expected.push_back(row.device.sysPath);
  }
  CollectingInstallLog log;
  RemoveDeviceNodes("USB\\VID_04B4&PID_A5C2", source, log);
  EXPECT_EQ(source.removed, expected);
  EXPECT_EQ(std::count(log.Lines().begin(), log.Lines().end(), "VPCSINSTALL: Found installed device, removing its device node.\n"),
            static_cast<long>(expected.size()));
}

TEST(DeviceNodes, HardwareIdHasTheUsualForm) {
  EXPECT_EQ(HardwareIdOf({"x", "04b4", "a5c2", "0001"}), "USB\\VID_04b4&PID_a5c2&REV_0001");
  EXPECT_EQ(HardwareIdOf({"x", "04b4", "a5c2", ""}), "USB\\VID_04b4&PID_a5c2");
  EXPECT_EQ(HardwareIdOf({"x", "", "a5c2", "0001"}), "");
}

TEST(DeviceNodes, FailuresAreReported) {
  FakeDeviceSource source;
  CollectingInstallLog log;
  source.devices.reset();
  RemoveDeviceNodes("USB\\VID_04B4&PID_A5C2", source, log);
  EXPECT_EQ(log.Lines().back(), "VPCSINSTALL: Unable to enumerate installed devices!\n");

  source.devices = std::vector<UsbDevice>{{"/sys/devices/usb1/1-1", "04b4", "a5c2", "0001"}};
  source.removeFails = true;
  RemoveDeviceNodes("USB\\VID_04B4&PID_A5C2", source, log);
  EXPECT_EQ(log.Lines().back(), "VPCSINSTALL: Unable to remove device [/sys/devices/usb1/1-1] (Permission denied).\n");
}

TEST(DeviceNodes, TheSystemsUsbDevicesCanBeListed) {
  UdevDeviceSource source;
  const std::optional<std::vector<UsbDevice>> devices = source.Enumerate();
  ASSERT_TRUE(devices);
  for (const UsbDevice& device : *devices) {
    EXPECT_EQ(device.sysPath.rfind("/sys/", 0), 0u) << device.sysPath;
    EXPECT_EQ(device.vendorId.size(), 4u) << device.sysPath;
  }
}

}  // namespace
}  // namespace vexaport::installer::testing
