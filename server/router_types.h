// Records and small interfaces shared by the server's hardware control and
// its sessions.
#pragma once

#include <cstdint>
#include <string>

#include "common/protocol_keywords.h"

namespace vexaport {

// A lock's owner: the owning client's IPv4 address as the socket layer
// stores it (network byte order in a 32-bit value), or kUnlocked.
using LockOwner = uint32_t;
// A session's peer address, in the same form as LockOwner.
using ClientKey = uint32_t;

inline constexpr LockOwner kUnlocked = 0xFFFFFFFFu;
// 127.0.0.1 as the socket layer stores it: the computer that runs the server.
inline constexpr ClientKey kLocalClient = 0x0100007Fu;

inline constexpr std::size_t kMaxLabelUnits = 255;  // labels and frame names, in UTF-16 units

// A label, direction text, frame name, frame route or lock text of one port.
struct LabelEntry {
  int32_t index = 0;
  std::u16string text;
  friend bool operator==(const LabelEntry&, const LabelEntry&) = default;
};

// A routing value of one port: a source, a partner port or a direction.
struct RoutePair {
  int32_t index = 0;
  int32_t value = 0;
  friend bool operator==(const RoutePair&, const RoutePair&) = default;
};

// Tells every session that a list changed by itself (the daemon controller).
class ListAnnouncer {
 public:
  virtual ~ListAnnouncer() = default;
  virtual void QueueListForAll(PortType type) = 0;
  // FRAME LABELS, and FRAME BUFFER ROUTING too when `withRouting` is set.
  virtual void QueueFramesForAll(bool withRouting) = 0;
};

// Where converted frames live, and whether the frame store works at all
// (the StillPress watcher owns both).
class FrameStoreLocation {
 public:
  virtual ~FrameStoreLocation() = default;
  virtual bool FrameStoreEnabled() const = 0;
  virtual std::string ConvertedFrameDirectory() const = 0;
};

}  // namespace vexaport
