// What the connection tells the user interface: the connection was lost, a
// part of the model changed, or a connection attempt failed. The calls come
// from the communications thread, one at a time, in the order the events
// happened; the user interface queues them onto its own thread.
#pragma once

#include <cstdint>

namespace vexaport {

// Which part of the model changed; every view's update switches on it.
enum class ChangeCode : int32_t {
  AllChanged = 0,      // the server's first dump after a connect has been applied
  StartupRefresh = 1,  // never sent by the connection; the views get it once at start
  InputLabelsChanged = 2,
  OutputLabelsChanged = 3,
  MonitoringLabelsChanged = 4,
  FrameLabelsChanged = 5,
  SerialLabelsChanged = 6,
  VideoRoutingChanged = 7,  // video output or processing unit routing
  MonitoringRoutingChanged = 8,
  SerialRoutingChanged = 9,
  FrameBufferRoutingChanged = 10,
  SerialDirectionsChanged = 11,
  DeviceStatusChanged = 12,  // the router-present flag may have changed
  OutputLocksChanged = 13,
  MonitoringLocksChanged = 14,
  SerialLocksChanged = 15,
  ProcessingUnitLocksChanged = 16,
  FrameBufferLocksChanged = 17,
};

class ConnectionObserver {
 public:
  virtual ~ConnectionObserver() = default;

  // The server closed the connection; a reconnection is already under way.
  virtual void OnConnectionLost() = 0;
  // Part of the model changed; read it from the model.
  virtual void OnModelChanged(ChangeCode code) = 0;
  // A connection attempt failed.
  virtual void OnConnectFailed() = 0;
};

}  // namespace vexaport
