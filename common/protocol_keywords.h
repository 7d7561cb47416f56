// The control protocol's list codes and the texts that go with them: the
// block headers on the wire and the list names the server's log lines use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexaport {

// Numeric code of a list: a block header on the wire, a session's pending
// flag, the lock table consulted for a change.
enum class PortType : uint32_t {
  InputLabels = 0,
  OutputLabels = 1,
  MonitoringOutputLabels = 2,
  SerialPortLabels = 3,
  SerialPortDirections = 4,
  VideoOutputRouting = 5,
  VideoMonitoringOutputRouting = 6,
  SerialPortRouting = 7,
  ProcessingUnitRouting = 8,
  FrameLabels = 9,
  FrameBufferRouting = 10,
  VideoOutputLocks = 11,
  MonitoringOutputLocks = 12,
  SerialPortLocks = 13,
  ProcessingUnitLocks = 14,
  FrameBufferLocks = 15,
};

inline constexpr uint32_t kPortTypeCount = 16;

constexpr uint32_t ToIndex(PortType t) { return static_cast<uint32_t>(t); }

// The block header of a list, colon included ("VIDEO OUTPUT ROUTING:").
std::string_view HeaderText(PortType type);

// The list's name in "Sending queued dirty %s list." log lines.
std::string_view SendLogName(PortType type);

// The list's name in "Parsing %s command block." log lines.
std::string_view ParseLogName(PortType type);

// True for the routing lists (5 to 8) and frame buffer routing (10): the lists
// that exist only while the router is present.
constexpr bool IsRoutingList(PortType t) {
  const uint32_t i = ToIndex(t);
  return (i >= 5 && i <= 8) || i == 10;
}

// True for the lock lists (11 to 15).
constexpr bool IsLockList(PortType t) { return ToIndex(t) >= 11 && ToIndex(t) <= 15; }

// True for the label lists (0 to 3) and the frame labels (9).
constexpr bool IsLabelList(PortType t) {
  return ToIndex(t) <= ToIndex(PortType::SerialPortLabels) || t == PortType::FrameLabels;
}

// The list whose header equals `line` ignoring ASCII case, whole, nothing
// trimmed; `clientHeadersOnly` leaves out "FRAME LABELS:", which only the
// server sends.
std::optional<PortType> MatchHeader(std::u16string_view line, bool clientHeadersOnly);

inline constexpr std::string_view kDeviceStatusHeader = "VEXAPORT DEVICE:";
inline constexpr std::string_view kAckBlock = "ACK\n\n";
inline constexpr std::string_view kNakBlock = "NAK\n\n";
inline constexpr std::string_view kLockOwnedText = "O";
inline constexpr std::string_view kLockFreeText = "U";
inline constexpr std::string_view kLockHeldText = "L";
inline constexpr std::string_view kDirectionControlText = "control";
inline constexpr std::string_view kDirectionSlaveText = "slave";

}  // namespace vexaport
