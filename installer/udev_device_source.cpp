/*
 * Lists this computer's USB devices through libudev and logically unplugs one by writing its sysfs
 * "remove" attribute. Enumerate and Remove each create their own udev context, and the unique_ptr
 * aliases release every handle on every return path. The sysPath that Enumerate records for a
 * device is what Remove opens again.
 */
#include "installer/udev_device_source.h"

#include <libudev.h>

#include <cerrno>
#include <memory>

namespace vexaport::installer {
namespace {

// One deleter with an overload per libudev handle kind, so each alias below calls the matching
// unref.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, UdevDeleter>;
using DevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

// A missing attribute gives an empty string, so a device without idVendor or bcdDevice is still
// listed.
std::string Attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  return value != nullptr ? value : "";
}

}  // namespace

std::optional<std::vector<UsbDevice>> UdevDeviceSource::Enumerate() {
  UdevPtr context(udev_new());
  if (!context) return std::nullopt;
  EnumeratePtr enumerate(udev_enumerate_new(context.get()));
  // A failed match or scan gives nullopt rather than a partial list; an empty vector means no
  // device matched.
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
      udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    return std::nullopt;
  }
  std::vector<UsbDevice> devices;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    DevicePtr device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;  // unplugged while being listed
    devices.push_back({udev_list_entry_get_name(entry), Attribute(device.get(), "idVendor"),
                       Attribute(device.get(), "idProduct"), Attribute(device.get(), "bcdDevice")});
  }
  return devices;
}

bool UdevDeviceSource::Remove(const UsbDevice& device) {
  UdevPtr context(udev_new());
  if (!context) return false;
  DevicePtr handle(udev_device_new_from_syspath(context.get(), device.sysPath.c_str()));
  if (!handle) return false;
  // libudev returns a negated errno; it is put back into errno so the caller can report the cause.
  const int result = udev_device_set_sysattr_value(handle.get(), "remove", "1");
  if (result < 0) {
    errno = -result;
    return false;
  }
  return true;
}

}  // namespace vexaport::installer
