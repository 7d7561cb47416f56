/*
 * Lists the network interfaces found in a sysfs-style folder and classifies each by its link type.
 * ListConnections reads each entry's type file and probes for a tun_flags file, MediaTypeOf maps
 * that pair to a media type, and ListNetConnections wraps the sorted result in ListedConnection
 * objects that return what was read. KernelVersion parses uname's release string on its own.
 */
#include "installer/linux_connections.h"

#include <net/if_arp.h>
#include <sys/utsname.h>

#include <cstdlib>

#include <algorithm>
#include <fstream>

namespace vexaport::installer {
namespace fs = std::filesystem;

MediaType MediaTypeOf(int arpType, bool tunTap) {
  switch (arpType) {
    case ARPHRD_ETHER:
    case ARPHRD_IEEE802:
    case ARPHRD_INFINIBAND:
      // A tun_flags file marks a tun/tap device, which the type file alone reports as Ethernet.
      return tunTap ? MediaType::Tunnel : MediaType::Lan;
    case ARPHRD_PPP:
      return MediaType::Pppoe;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_NONE:
      return MediaType::Tunnel;
    default:
      return MediaType::None;
  }
}

namespace {

// An interface as it was listed.
class ListedConnection final : public NetConnection {
 public:
  explicit ListedConnection(ConnectionProperties properties) : properties_(std::move(properties)) {}
  std::optional<ConnectionProperties> Properties() override { return properties_; }

 private:
  ConnectionProperties properties_;
};

}  // namespace

std::optional<std::vector<std::unique_ptr<NetConnection>>> ListNetConnections(const fs::path& netClassDir) {
  std::optional<std::vector<ConnectionProperties>> found = ListConnections(netClassDir);
  // Failure stays nullopt, so callers can tell it apart from an empty list of interfaces.
  if (!found) return std::nullopt;
  std::vector<std::unique_ptr<NetConnection>> connections;
  for (ConnectionProperties& properties : *found) {
    connections.push_back(std::make_unique<ListedConnection>(std::move(properties)));
  }
  return connections;
}

std::optional<SystemVersion> KernelVersion() {
  utsname system{};
  if (::uname(&system) != 0) return std::nullopt;
  SystemVersion version;
  char* rest = nullptr;
  version.major = static_cast<uint32_t>(std::strtoul(system.release, &rest, 10));
  // For "6.1.0-13" strtoul reads 6 and leaves rest at ".1.0-13"; a release without leading digits,
  // or without a dot after them, is rejected.
  if (rest == system.release || *rest != '.') return std::nullopt;
  const char* minor = rest + 1;
  version.minor = static_cast<uint32_t>(std::strtoul(minor, &rest, 10));
  if (rest == minor) return std::nullopt;
  return version;
}

std::optional<std::vector<ConnectionProperties>> ListConnections(const fs::path& netClassDir) {
  std::error_code error;
  fs::directory_iterator entries(netClassDir, error);
  if (error) return std::nullopt;
  std::vector<ConnectionProperties> connections;
  for (const fs::directory_entry& entry : entries) {
    ConnectionProperties connection;
    connection.name = entry.path().filename().string();
    std::ifstream typeFile(entry.path() / "type");
    // If the type file is missing or not a number, the extraction fails and mediaType keeps its
    // default.
    int arpType = -1;
    if (typeFile >> arpType) {
      connection.mediaType = MediaTypeOf(arpType, fs::exists(entry.path() / "tun_flags", error));
    }
    connections.push_back(std::move(connection));
  }
  // Directory order is unspecified; sorting by name makes the result stable.
  std::sort(connections.begin(), connections.end(),
            [](const ConnectionProperties& a, const ConnectionProperties& b) { return a.name < b.name; });
  return connections;
}

}  // namespace vexaport::installer
