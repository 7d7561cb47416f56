// The server's device access layer: finds the router among the sockets of
// the device directory, opens it, follows its arrival and removal, and
// carries each driver request over the device transport.
//
// Device notifications come as on the original platform, as an event type
// and event data handed to a recipient (the service host's handler):
//   - a router socket appearing in the device directory (seen through
//     inotify) is an interface arrival, kDeviceArrival with
//     DeviceEventData::Kind::DeviceInterface and the socket's path;
//   - the open connection hanging up (the router was pulled out, or stopped
//     answering) is kDeviceRemoveComplete with DeviceEventData::Kind::Handle
//     and the handle of that connection.
// They are delivered on a notification thread that the DeviceConnection owns
// (started by RegisterDeviceCallbacks or the first open, stopped by
// StopNotifications or the destructor). The recipient passes them on to
// HandleDeviceEvent, directly or after its own filtering.
//
// The layer has no lock of its own: requests run under the caller's lock
// (the HardwareController's), and the open and close run from the device
// event dispatch, whose callbacks take that lock themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/device_transport.h"
#include "server/router_device.h"

namespace vexaport {

// Device event types.
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceQueryRemove = 0x8001;
inline constexpr uint32_t kDeviceQueryRemoveFailed = 0x8002;
inline constexpr uint32_t kDeviceRemovePending = 0x8003;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;
// Types outside this range are not about devices and are ignored.
inline constexpr uint32_t kFirstDeviceEventType = 0x8000;
inline constexpr uint32_t kLastDeviceEventType = 0xBFFF;

// Identifies one open connection to a router. Every open gets a new one, so
// a late event about an old connection never matches a newer connection.
using DeviceHandle = uint64_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = 0;

// What a device event concerns.
struct DeviceEventData {
  enum class Kind : uint32_t {
    DeviceInterface = 5,  // a router interface: `interfacePath`
    Handle = 6,           // an open connection: `handle`
  };
  Kind kind = Kind::DeviceInterface;
  std::filesystem::path interfacePath;
  DeviceHandle handle = kInvalidDeviceHandle;
  // An arrival announced again by ScheduleArrivalRetry, not by the system.
  bool retry = false;
};

// Receives every device notification, on the notification thread. `data`
// is valid during the call only.
using DeviceEventRecipient = std::function<void(uint32_t eventType, const DeviceEventData* data)>;
// An arrival or removal callback, with its context bound in.
using DeviceCallback = std::function<void()>;

class DeviceConnection final : public RouterDevice {
 public:
  // A connection with nothing open, no recipient and no callbacks.
  DeviceConnection();
  // Stops the notification thread and closes the device without running
  // the removal callback.
  ~DeviceConnection() override;
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  // Sets the recipient of device notifications and the device directory to
  // watch; nothing open, no registrations, no callbacks. Call before
  // anything else, not while notifications run. Always succeeds.
  void InitDeviceConnection(DeviceEventRecipient recipient,
                            std::filesystem::path deviceDir = DeviceDirectory());

  // Stores the callbacks, registers for interface arrivals (a watch on the
  // device directory, created when missing) and then finds and opens a
  // router that is already there, running the arrival callback before it
  // returns. False only when the arrival registration failed: no
  // recipient, or the directory cannot be made or watched.
  bool RegisterDeviceCallbacks(DeviceCallback arrival, DeviceCallback removal);

  // Opens the last router socket of the device directory in name order.
  // True when one was opened now.
  bool FindAndOpenDevice();
  // Opens the router socket at `path`. False when a router is already open
  // or the open fails. With a recipient set, the connection is watched for
  // its hang-up.
  bool OpenDevicePath(const std::filesystem::path& path);
  // OpenDevicePath(path), or FindAndOpenDevice() without a path; when that
  // opened a router, runs the arrival callback. Returns whether it opened.
  bool OpenAndAnnounce(const std::optional<std::filesystem::path>& path);
  // Runs the removal callback, stops watching the connection and closes it.
  void CloseDevice();

  // Handles one device notification:
  //   - a type outside kFirstDeviceEventType..kLastDeviceEventType: true,
  //     nothing done;
  //   - no data: false;
  //   - an interface arrival: OpenAndAnnounce with its path (nothing when a
  //     router is already open; an open that fails is dropped silently);
  //     true;
  //   - a handle event for a handle other than the open one: false;
  //   - query-remove, query-remove-failed, remove-pending or
  //     remove-complete for the open handle: CloseDevice; true;
  //   - anything else: true.
  bool HandleDeviceEvent(uint32_t eventType, const DeviceEventData* data);

  // A router whose arrival failed stays plugged in: `delay` from now, the
  // router socket present in the device directory (if any) is announced to
  // the recipient again as an arrival with `retry` set. Re-scheduling moves
  // the time. Nothing before RegisterDeviceCallbacks registered arrivals.
  void ScheduleArrivalRetry(std::chrono::milliseconds delay);
  void CancelArrivalRetry();

  // Stops the notification thread (waits for it). Not from the recipient.
  void StopNotifications();

  bool IsOpen() const { return channel_.IsOpen(); }
  // The open connection's handle; kInvalidDeviceHandle when closed.
  DeviceHandle Handle() const { return handle_; }
  // The path of the open router; empty when closed.
  const std::filesystem::path& OpenPath() const { return openPath_; }

  // ---- Driver requests. Each returns whether the router accepted it; a
  // request while no router is open fails.
  bool DownloadVexaPortFramebuffer(const uint8_t* buffer, uint32_t size) override;
  bool WriteDeviceRegister(uint32_t reg, uint8_t value) override;
  // On failure `value` is left unchanged; an answer without the value byte
  // counts as a failure.
  bool ReadDeviceRegister(uint32_t reg, uint8_t& value) override;
  bool SetVideoOutputSource(uint32_t output, int32_t source) override;
  bool SetVideoMonitoringSource(uint32_t monitor, int32_t source) override;
  bool SetDeckControlConnection(uint32_t first, uint32_t second) override;
  bool SetProcessingOutputSource(uint32_t unit, uint32_t input) override;
  bool GetVideoOutputSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) override;
  bool GetVideoMonitoringSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) override;
  bool GetDeckControlConnections(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) override;
  bool GetProcessingOutputSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) override;

 private:
  class Notifier;

  // One control-code request; `bytesReturned` (when given) gets the output
  // length on success.
  bool Control(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
               uint32_t* bytesReturned = nullptr);
  bool SetPair(uint32_t code, uint32_t first, uint32_t second);
  bool GetTable(uint32_t code, uint8_t* buffer, uint32_t size, uint32_t& bytesReturned);
  Notifier& EnsureNotifier();

  DeviceChannel channel_;
  DeviceHandle handle_ = kInvalidDeviceHandle;
  std::filesystem::path openPath_;
  DeviceEventRecipient recipient_;
  std::filesystem::path deviceDir_;
  bool interfaceRegistered_ = false;
  DeviceCallback arrival_;
  DeviceCallback removal_;
  std::unique_ptr<Notifier> notifier_;
};

}  // namespace vexaport
