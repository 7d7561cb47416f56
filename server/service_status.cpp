// The running service's side of the notification protocol.
#include "server/service_notification.h"

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace vexaport {

namespace {

// Accepts only a nonempty run of decimal digits that fits in uint32_t. from_chars rejects overflow
// and the end check rejects trailing text, so "12a" and "4294967296" both fail.
bool ParseDecimal(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string FormatStatusReport(ServiceState state, uint32_t win32ExitCode) {
  switch (state) {
    case ServiceState::StartPending:
      return "STATUS=Starting";
    case ServiceState::Running:
      return "READY=1\nSTATUS=Running";
    case ServiceState::StopPending:
      return "STOPPING=1\nSTATUS=Stopping";
    case ServiceState::Stopped:
      break;
  }
  // For 5 this writes "STATUS=Stopped (exit code 0x00000005)\nEXIT_STATUS=5"; the longest result
  // is about 60 bytes, within the 96.
  char text[96];
  std::snprintf(text, sizeof text, "STATUS=Stopped (exit code 0x%08X)\nEXIT_STATUS=%u", win32ExitCode, win32ExitCode);
  return text;
}

StatusNotification ParseStatusNotification(std::string_view datagram) {
  constexpr std::string_view kStatus = "STATUS=";
  constexpr std::string_view kExitStatus = "EXIT_STATUS=";
  StatusNotification notification;
  while (!datagram.empty()) {
    const std::size_t end = datagram.find('\n');
    const std::string_view line = datagram.substr(0, end);
    // A trailing '\n' ends the loop without an extra empty line. A repeated key overwrites the
    // earlier one, so the last STATUS= wins.
    datagram = end == std::string_view::npos ? std::string_view() : datagram.substr(end + 1);
    uint32_t code = 0;
    if (line == "READY=1") {
      notification.ready = true;
    } else if (line == "STOPPING=1") {
      notification.stopping = true;
    } else if (line.starts_with(kStatus)) {
      notification.status = std::string(line.substr(kStatus.size()));
    } else if (line.starts_with(kExitStatus) && ParseDecimal(line.substr(kExitStatus.size()), code)) {
      notification.exitStatus = code;
    }
  }
  return notification;
}

bool ServiceManagerPresent() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

bool ReportServiceStatus(ServiceState state, uint32_t win32ExitCode) {
  // The first argument 0 leaves NOTIFY_SOCKET set, so later reports still reach the manager.
  const int sent = ::sd_notify(0, FormatStatusReport(state, win32ExitCode).c_str());
  if (sent > 0) return true;
  // 0: no manager to report to.
  errno = sent < 0 ? -sent : ENOTCONN;
  return false;
}

}  // namespace vexaport
