// The status messages a service sends its manager over the notification
// socket (the sd_notify protocol): newline-separated "NAME=value" lines in
// one datagram. Writer and reader side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/service_control.h"

namespace vexaport {

// The datagram that reports `state`; the exit code goes with Stopped only.
std::string FormatStatusReport(ServiceState state, uint32_t win32ExitCode);

// What one datagram says; lines the manager does not use are skipped.
struct StatusNotification {
  bool ready = false;                  // READY=1
  bool stopping = false;               // STOPPING=1
  std::optional<uint32_t> exitStatus;  // EXIT_STATUS=<decimal>
  std::optional<std::string> status;   // STATUS=<text>
};
StatusNotification ParseStatusNotification(std::string_view datagram);

}  // namespace vexaport
