// The device library: the firmware updater's one road to the router. Plain
// functions that find the router, open a connection to its driver, follow
// its arrival and removal, and send each driver request.
//
// The router's driver is reached through the device transport: the device
// directory plays the part of the I/O registry, a router socket in it is the
// driver's service, and an open DeviceChannel is the user-client connection.
// Arrival (a new socket in the directory) and termination (the connection
// closing) are noticed on the Qt event loop of the thread that installed the
// notifications, so everything about one instance stays on that thread.
//
// Every request is one selector call: the scalar form carries 32-bit scalar
// inputs and outputs, the structure form a buffer the driver reads (sent as
// the request's input) or fills (received as its output). Each request
// returns the driver's result code unchanged (kIOReturnSuccess on success).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "common/device_transport.h"

namespace vexaport {

using IOReturn = int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
// Returned by a request sent while no router is open.
inline constexpr IOReturn kIOReturnNotOpenResult = static_cast<IOReturn>(kIOReturnNotOpen);
// Returned by a request whose connection failed (the router went away or
// stopped answering).
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0);

// The message of a termination notice.
inline constexpr uint32_t kIOMessageServiceIsTerminated = 0xE0000010;

// Size of the gamma table the driver fills.
inline constexpr uint32_t kVexaPortGammaTableBytes = 4096;

using DeviceCallback = void (*)(void* context);

// The services an arrival or a search found, taken one by one.
class VexaPortServiceIterator {
 public:
  void Add(std::filesystem::path service) { services_.push_back(std::move(service)); }
  // Takes the next service into `service`; false when there is none.
  bool Next(std::filesystem::path& service);

 private:
  std::deque<std::filesystem::path> services_;
};

class VexaPortNotificationPort;
class VexaPortInterestNotification;

// One connection to one router. Its owner makes it (all empty) and keeps it
// for as long as the library uses it; the library never allocates or frees
// it. Fields, in the order the library fills them:
struct VexaPortInstance {
  VexaPortInstance();
  ~VexaPortInstance();
  VexaPortInstance(const VexaPortInstance&) = delete;
  VexaPortInstance& operator=(const VexaPortInstance&) = delete;

  std::filesystem::path masterPort;  // the device directory; empty = not obtained
  std::string matchingDictionary;    // the interface class a router matches; empty = not made
  std::unique_ptr<VexaPortNotificationPort> notificationPort;  // arrival watch; null otherwise
  VexaPortServiceIterator addedIterator;                       // routers that arrived
  std::unique_ptr<VexaPortInterestNotification> interestNotification;  // termination watch on `service`
  DeviceCallback deviceAddedCallback = nullptr;
  void* deviceAddedContext = nullptr;
  DeviceCallback deviceRemovedCallback = nullptr;
  void* deviceRemovedContext = nullptr;
  std::filesystem::path service;            // the router's socket; empty = none
  std::unique_ptr<DeviceChannel> connection;  // open connection on `service`; null = none
};

// ---- Connection operations: true on success, nothing else reported -------

// Finds the device directory and the interface class, once; later calls do
// nothing. True when both are there.
bool InitialiseVexaPortInstance(VexaPortInstance* instance);

// Looks for routers now and opens the first one found. False when the
// instance already has a router (its connection stays as it is), when no
// router is there, or when opening it failed.
bool ConnectToVexaPortDriverCore(VexaPortInstance* instance);

// Opens the first service of `iterator` and passes over the rest (the
// iterator is emptied either way). False when the instance already has a
// router, the iterator is empty or the open failed; a failed open leaves
// the instance without a service, so a later connect can succeed. With a
// removed callback and notifications installed, the connection is watched
// for termination.
bool ConnectToDriverWithIterator(VexaPortInstance* instance, VexaPortServiceIterator* iterator);

// Stores the callbacks, watches the device directory for arriving routers
// on the current thread's Qt event loop, and at once connects to a router
// that is already there (running the added callback). False when there is
// no event loop to watch on or the directory cannot be watched.
bool InstallVexaPortNotification(VexaPortInstance* instance, DeviceCallback addedCallback, void* addedContext,
                                 DeviceCallback removedCallback, void* removedContext);

// Arrival: connects through `iterator`; on success runs the added callback.
void VexaPortDeviceAddedCallback(void* refcon, VexaPortServiceIterator* iterator);

// Termination notice for the open service. Only kIOMessageServiceIsTerminated
// acts: it runs the removed callback (the connection still open), then
// drops the termination watch, closes the connection and forgets the
// service. Other messages change nothing.
void VexaPortDeviceNotificationCallback(void* refcon, const std::filesystem::path& service, uint32_t messageType,
                                        void* messageArgument);

// ---- Driver requests, by selector -----------------------------------------

IOReturn DownloadVexaPortFirmware(VexaPortInstance* instance, const void* buffer, uint32_t length);     // 0
IOReturn DownloadVexaPortFramebuffer(VexaPortInstance* instance, const void* buffer, uint32_t length);  // 1
// `buffer` must hold kVexaPortGammaTableBytes bytes: that is what the driver
// is told it holds, whatever the caller's buffer is.
IOReturn ReadVexaPortGammaTable(VexaPortInstance* instance, void* buffer);                              // 2
IOReturn ProgramVexaPortEEPROMIdentity(VexaPortInstance* instance);                                      // 3
IOReturn WriteSettingsToEEPROM(VexaPortInstance* instance, uint32_t settings);                           // 4
IOReturn ReadSettingsFromEEPROM(VexaPortInstance* instance, uint32_t* settings);                         // 5
IOReturn IsFPGARunning(VexaPortInstance* instance, uint32_t* running);                                   // 6
IOReturn GetProductID(VexaPortInstance* instance, uint32_t* productId);                                  // 7
IOReturn GetFPGAVersion(VexaPortInstance* instance, uint32_t* version);                                  // 8
IOReturn SetFPGAVersion(VexaPortInstance* instance, uint32_t version);                                   // 9
IOReturn SetVideoOutputSource(VexaPortInstance* instance, uint32_t output, uint32_t source);             // 10
IOReturn SetVideoMonitoringSource(VexaPortInstance* instance, uint32_t monitor, uint32_t source);        // 11
IOReturn SetDeckControlConnection(VexaPortInstance* instance, uint32_t firstPort, uint32_t secondPort);  // 12
IOReturn SetProcessingOutputSource(VexaPortInstance* instance, uint32_t unit, uint32_t input);           // 13
// The table requests send the table's address and size as their scalars;
// the driver's table comes back into `table` (at most `tableSize` bytes).
IOReturn GetVideoOutputSources(VexaPortInstance* instance, void* table, uint32_t tableSize);             // 14
IOReturn GetVideoMonitoringSources(VexaPortInstance* instance, void* table, uint32_t tableSize);         // 15
IOReturn GetDeckControlConnections(VexaPortInstance* instance, void* table, uint32_t tableSize);         // 16
IOReturn GetProcessingOutputSources(VexaPortInstance* instance, void* table, uint32_t tableSize);         // 17
IOReturn BeginFirmwareDownload(VexaPortInstance* instance);                                              // 18
IOReturn EndFirmwareDownload(VexaPortInstance* instance);                                                // 19
IOReturn SetFrameStoreGlobalAlpha(VexaPortInstance* instance, uint32_t alpha);                           // 20

}  // namespace vexaport
