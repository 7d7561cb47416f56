#include "installer/vexaport_inst.h"

#include "installer/custom_action_data.h"
#include "installer/custom_actions.h"
#include "installer/service_firewalls.h"
#include "installer/udev_device_source.h"

namespace vexaport::installer {
namespace {

// Runs `action` against the system: the system log, the locations from the
// environment, the firewall that runs and libudev.
template <typename Action>
auto WithSystem(Action action) {
  SystemInstallLog log;
  UdevDeviceSource devices;
  InstallerSystem system{log, InstallerLocations::FromEnvironment(),
                         [] { return MakeActiveFirewall(); }, devices};
  return action(system);
}

}  // namespace
}  // namespace vexaport::installer

extern "C" uint32_t Install(const char* customActionData) {
  using namespace vexaport::installer;
  return WithSystem([&](InstallerSystem& system) { return RunInstall(ReadCustomActionData(customActionData), system); });
}

extern "C" uint32_t Uninstall(const char* customActionData) {
  using namespace vexaport::installer;
  return WithSystem([&](InstallerSystem& system) {
    RunUninstall(ReadCustomActionData(customActionData), system);
    return uint32_t{0};
  });
}
