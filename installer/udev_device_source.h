// The USB devices of this computer through libudev.
#pragma once

#include "installer/device_nodes.h"

namespace vexaport::installer {

class UdevDeviceSource final : public UsbDeviceSource {
 public:
  // Lists the devices of subsystem "usb" and type "usb_device" from sysfs.
  std::optional<std::vector<UsbDevice>> Enumerate() override;
  // Writes "1" to the device's "remove" attribute, which disconnects it
  // logically, as if it had been unplugged.
  bool Remove(const UsbDevice& device) override;
};

}  // namespace vexaport::installer
