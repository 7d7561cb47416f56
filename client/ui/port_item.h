// What an item of a port list stands for: the port (or frame, or "No
// Image", or "Disconnect") by its index and kind. The item's text is the
// port's label.
#pragma once

#include <cstdint>

#include <QMetaType>

#include "client/core/router_types.h"

namespace vexaport {

// Index of the "No Image" item of a frame list and of the "Disconnect" item
// of a serial list.
inline constexpr int32_t kNoPortIndex = -1;
// What FirstSlavePort answers when no serial port is in slave direction; a
// remembered deck port of this value means "the first slave port".
inline constexpr int32_t kNoSlavePort = -2;

struct PortItem {
  int32_t index = 0;
  PortKind kind = PortKind::Input;

  friend bool operator==(const PortItem&, const PortItem&) = default;
};

}  // namespace vexaport

Q_DECLARE_METATYPE(vexaport::PortItem)
