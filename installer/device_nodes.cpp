/*
 * Removes the router's USB device nodes. Each listed device gets a hardware id built from its
 * sysfs ids, and every device whose id begins with the wanted id, ignoring case, is removed
 * through the UsbDeviceSource.
 */
#include "installer/device_nodes.h"

#include <cerrno>
#include <cstring>

namespace vexaport::installer {
namespace {

// ASCII letters only; digits, symbols and bytes above 0x7F stay unchanged.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldCase(text[i]) != FoldCase(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::string HardwareIdOf(const UsbDevice& device) {
  if (device.vendorId.empty() || device.productId.empty()) return {};
  // Vendor "04b4", product "a5c2" and revision "0100" give "USB\VID_04b4&PID_a5c2&REV_0100", which
  // still matches the prefix "USB\VID_04B4&PID_A5C2".
  std::string id = "USB\\VID_" + device.vendorId + "&PID_" + device.productId;
  if (!device.revision.empty()) id += "&REV_" + device.revision;
  return id;
}

void RemoveDeviceNodes(std::string_view id, UsbDeviceSource& source, InstallLog& log) {
  const std::string wanted(id);
  log.Logf("VPCSINSTALL: Enumerating all installed devices, looking for ID [%s]\n", wanted.c_str());
  std::optional<std::vector<UsbDevice>> devices = source.Enumerate();
  if (!devices) {
    log.Logf("VPCSINSTALL: Unable to enumerate installed devices!\n");
    return;
  }
  for (const UsbDevice& device : *devices) {
    const std::string hardwareId = HardwareIdOf(device);
    if (hardwareId.empty() || !StartsWithIgnoringCase(hardwareId, wanted)) continue;
    log.Logf("VPCSINSTALL: Found installed device, removing its device node.\n");
    // A failed removal is logged, and the loop goes on to the remaining devices.
    if (!source.Remove(device)) {
      log.Logf("VPCSINSTALL: Unable to remove device [%s] (%s).\n", device.sysPath.c_str(), std::strerror(errno));
    }
  }
}

}  // namespace vexaport::installer
