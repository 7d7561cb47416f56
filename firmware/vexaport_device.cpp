/*
 * Finds, opens and watches the router for a VexaPortInstance. Initialise fills in the device
 * directory and the interface identifier. A connect lists the interfaces into a
 * VexaPortServiceIterator, and ConnectToDriverWithIterator takes the first one offered and opens a
 * DeviceChannel on it. Once notifications are installed, arrivals from the directory watch feed
 * the instance's addedIterator through the same connect path. An interest watch on the open
 * connection leads to VexaPortDeviceNotificationCallback, which tears the connection down. A
 * non-empty instance->service marks the instance as taken.
 */
#include "firmware/vexaport_device.h"

#include "firmware/device_notifications.h"

namespace vexaport {

VexaPortInstance::VexaPortInstance() = default;
VexaPortInstance::~VexaPortInstance() = default;

// Hands out paths in the order they were added, each one once; returns false when none are left.
bool VexaPortServiceIterator::Next(std::filesystem::path& service) {
  if (services_.empty()) return false;
  service = std::move(services_.front());
  services_.pop_front();
  return true;
}

bool InitialiseVexaPortInstance(VexaPortInstance* instance) {
  // Only empty fields are filled, so values the caller set are kept. An empty device directory
  // makes the instance unusable.
  if (instance->masterPort.empty()) instance->masterPort = DeviceDirectory();
  if (instance->masterPort.empty()) return false;
  if (instance->matchingDictionary.empty()) instance->matchingDictionary = std::string(kDeviceInterfaceGuid);
  return true;
}

bool ConnectToVexaPortDriverCore(VexaPortInstance* instance) {
  if (!InitialiseVexaPortInstance(instance)) return false;
  VexaPortServiceIterator iterator;
  for (auto& service : ListDeviceInterfaces(instance->masterPort)) iterator.Add(std::move(service));
  return ConnectToDriverWithIterator(instance, &iterator);
}

bool ConnectToDriverWithIterator(VexaPortInstance* instance, VexaPortServiceIterator* iterator) {
  std::filesystem::path passedOver;
  if (!instance->service.empty()) {
    // Taken: empty the iterator (re-arming an arrival iterator) and keep the
    // open connection as it is.
    while (iterator->Next(passedOver)) {
    }
    return false;
  }
  if (!iterator->Next(instance->service)) return false;
  // One instance serves one router: the first one offered.
  while (iterator->Next(passedOver)) {
  }
  auto connection = std::make_unique<DeviceChannel>();
  // If opening fails, service is cleared so the instance is untaken again and a later offer can
  // still connect.
  if (!connection->Open(instance->service)) {
    instance->service.clear();
    return false;
  }
  instance->connection = std::move(connection);
  // The termination watch needs both a removal callback and the directory watch. The path is
  // copied into the handler because instance->service is cleared on termination.
  if (instance->deviceRemovedCallback != nullptr && instance->notificationPort != nullptr) {
    const std::filesystem::path service = instance->service;
    instance->interestNotification = std::make_unique<VexaPortInterestNotification>(
        instance->connection->fd(), [instance, service] {
          VexaPortDeviceNotificationCallback(instance, service, kIOMessageServiceIsTerminated, nullptr);
        });
  }
  return true;
}

bool InstallVexaPortNotification(VexaPortInstance* instance, DeviceCallback addedCallback, void* addedContext,
                                 DeviceCallback removedCallback, void* removedContext) {
  if (!InitialiseVexaPortInstance(instance)) return false;
  instance->deviceAddedCallback = addedCallback;
  instance->deviceAddedContext = addedContext;
  instance->deviceRemovedCallback = removedCallback;
  instance->deviceRemovedContext = removedContext;
  // The callbacks stay stored even when there is no event loop to watch on.
  if (!VexaPortNotificationPort::EventLoopAvailable()) return false;
  // Watch first, then list: a router that arrives in between is seen twice
  // at worst, and a taken instance passes over the second sighting.
  auto port = std::make_unique<VexaPortNotificationPort>(
      instance->masterPort, [instance](const std::vector<std::filesystem::path>& arrived) {
        for (const auto& service : arrived) instance->addedIterator.Add(service);
        VexaPortDeviceAddedCallback(instance, &instance->addedIterator);
      });
  if (!port->Valid()) return false;
  instance->notificationPort = std::move(port);
  // Routers already present go through addedIterator too, the same path an arrival takes.
  for (auto& service : ListDeviceInterfaces(instance->masterPort)) instance->addedIterator.Add(std::move(service));
  VexaPortDeviceAddedCallback(instance, &instance->addedIterator);
  return true;
}

void VexaPortDeviceAddedCallback(void* refcon, VexaPortServiceIterator* iterator) {
  auto* instance = static_cast<VexaPortInstance*>(refcon);
  // The added callback runs only when this offer opened a new connection, not for routers passed
  // over.
  if (ConnectToDriverWithIterator(instance, iterator) && instance->deviceAddedCallback != nullptr) {
    instance->deviceAddedCallback(instance->deviceAddedContext);
  }
}

void VexaPortDeviceNotificationCallback(void* refcon, const std::filesystem::path& /*service*/, uint32_t messageType,
                                        void* /*messageArgument*/) {
  if (messageType != kIOMessageServiceIsTerminated) return;
  auto* instance = static_cast<VexaPortInstance*>(refcon);
  // The removal callback runs while the connection is still open. The interest watch is then reset
  // from inside its own handler, which its notifying_ flag allows, and clearing service lets a
  // later arrival connect.
  if (instance->deviceRemovedCallback != nullptr) instance->deviceRemovedCallback(instance->deviceRemovedContext);
  instance->interestNotification.reset();
  instance->connection.reset();
  instance->service.clear();
}

}  // namespace vexaport
