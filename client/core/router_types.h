// The control client's vocabulary for the router's ports: what kind of port,
// who holds its lock, and the record the views and the model exchange.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vexaport {

// Kind of a port. The numbers are stored in the views' settings and carried
// in PortEntry, so they never change.
enum class PortKind : int32_t {
  Input = 0,             // router input, a video source (0-11)
  VideoOutput = 1,       // router output (0-11)
  MonitoringOutput = 2,  // monitoring output (0-11)
  SerialPort = 3,        // serial deck-control port (0-11)
  ProcessingUnit = 4,    // 0 the frame store keyer, 1 the down converter
  FrameBuffer = 5,       // the keying frame buffer (0)
  Frame = 6,             // a still frame of the server, by list position
};

// Lock of a port as this client sees it.
enum class LockState : int32_t {
  LockedElsewhere = -1,  // held by another client
  Unlocked = 0,
  OwnedHere = 1,  // held by this client
};

// Serial port directions: control is a workstation port, slave a deck port.
inline constexpr int32_t kDirectionSlave = 0;
inline constexpr int32_t kDirectionControl = 1;
// What GetSerialDirection answers for a serial port that does not exist.
inline constexpr int32_t kNoSuchDirection = 4096;

// Shape of the router the client serves.
inline constexpr int32_t kPortsPerKind = 12;  // inputs, outputs, monitoring outputs, serial ports
inline constexpr int32_t kProcessingUnitCount = 2;
inline constexpr int32_t kFrameBufferCount = 1;
// Entries of the port table: four per port number, the processing units and
// the frame buffer.
inline constexpr std::size_t kPortTableEntries = 4 * kPortsPerKind + kProcessingUnitCount + kFrameBufferCount;
// Longest label the server keeps, in UTF-16 units; longer ones are cut on
// receipt.
inline constexpr std::size_t kMaxLabelUnits = 255;

// One text or one direction per port of a kind, index = port number: what the
// preferences hand over in one go.
using PortTexts = std::array<std::u16string, kPortsPerKind>;
using PortDirections = std::array<int32_t, kPortsPerKind>;

// One port of the router as the model keeps it.
struct PortEntry {
  std::u16string label;  // the port's label; for the frame buffer, the name of the frame routed to it
  int32_t index = 0;     // port number within its kind
  int32_t direction = 0;  // serial direction (serial ports only, 0 for the others)
  LockState lock = LockState::Unlocked;
  PortKind kind = PortKind::Input;
  int32_t sourceIndex = 0;  // what is routed to this port (destinations only)
  PortKind sourceKind = PortKind::Input;

  friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

// True for the four kinds that have a port per port number (0-11).
constexpr bool IsPerPortKind(PortKind kind) {
  return kind == PortKind::Input || kind == PortKind::VideoOutput || kind == PortKind::MonitoringOutput ||
         kind == PortKind::SerialPort;
}

constexpr bool IsPortNumber(int32_t index) { return index >= 0 && index < kPortsPerKind; }

}  // namespace vexaport
