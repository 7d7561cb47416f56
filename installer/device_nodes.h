// Removing the router's device nodes when the product is uninstalled.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install_log.h"

namespace vexaport::installer {

// One USB device as the system lists it.
struct UsbDevice {
  std::string sysPath;    // its folder in sysfs
  std::string vendorId;   // idVendor: four hexadecimal digits
  std::string productId;  // idProduct
  std::string revision;   // bcdDevice; may be empty
};

// The USB devices of this computer. The real source reads them with
// libudev; tests use a double.
class UsbDeviceSource {
 public:
  virtual ~UsbDeviceSource() = default;
  // Every USB device (not the interfaces); nullopt when they cannot be
  // listed.
  virtual std::optional<std::vector<UsbDevice>> Enumerate() = 0;
  // Removes the device from the system until it is plugged in again. False
  // (errno says why) when that failed.
  virtual bool Remove(const UsbDevice& device) = 0;
};

// The device's first hardware id in the usual form
// "USB\VID_vvvv&PID_pppp&REV_rrrr" (the revision part only when there is
// one); empty when the vendor or product id is missing.
std::string HardwareIdOf(const UsbDevice& device);

// Removes every device whose hardware id begins with `id`, compared over the
// length of `id` without regard to case (so a revision suffix and lower-case
// digits still match). Logs each device found, and a line when the devices
// cannot be listed.
void RemoveDeviceNodes(std::string_view id, UsbDeviceSource& source, InstallLog& log);

}  // namespace vexaport::installer
