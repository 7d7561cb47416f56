// The network connections of a Linux computer: its interfaces in sysfs,
// each with the media type it counts as.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/sharing_manager.h"

namespace vexaport::installer {

// The media type of an interface of link type `arpType` (ARPHRD_*):
// Ethernet-like links are LAN connections unless they are tap devices
// (`tunTap`), PPP links are PPPoE, IP tunnels and tun devices are tunnels,
// everything else (loopback included) has none.
MediaType MediaTypeOf(int arpType, bool tunTap);

// The interfaces under `netClassDir` (normally /sys/class/net), sorted by
// name; nullopt when the folder cannot be read. An interface whose type
// cannot be read has media type None.
std::optional<std::vector<ConnectionProperties>> ListConnections(const std::filesystem::path& netClassDir);

// The same interfaces as connections of a sharing manager.
std::optional<std::vector<std::unique_ptr<NetConnection>>> ListNetConnections(const std::filesystem::path& netClassDir);

// The running kernel's version ("6.1.0-..." is 6.1); nullopt when it cannot
// be read.
std::optional<SystemVersion> KernelVersion();

}  // namespace vexaport::installer
