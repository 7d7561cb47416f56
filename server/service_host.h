// The server running as a service: the service main function, its control
// handler and the order in which the process-wide objects are made and
// destroyed. SIGTERM and SIGINT are the stop control; router arrival and
// removal reach the control handler as device events.
#pragma once

#include <cstdint>

namespace vexaport {

inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kControlDeviceEvent = 11;
inline constexpr uint32_t kErrorCallNotImplemented = 120;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;

// Runs the process as the service until it stops; returns the process's
// exit status (1 when no service manager started it).
int RunAsService();

}  // namespace vexaport
