#include "installer/linux_connections.h"

#include <net/if_arp.h>

#include <algorithm>
#include <fstream>

namespace vexaport::installer {
namespace fs = std::filesystem;

MediaType MediaTypeOf(int arpType, bool tunTap) {
  switch (arpType) {
    case ARPHRD_ETHER:
    case ARPHRD_IEEE802:
    case ARPHRD_INFINIBAND:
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

std::optional<std::vector<ConnectionProperties>> ListConnections(const fs::path& netClassDir) {
  std::error_code error;
  fs::directory_iterator entries(netClassDir, error);
  if (error) return std::nullopt;
  std::vector<ConnectionProperties> connections;
  for (const fs::directory_entry& entry : entries) {
    ConnectionProperties connection;
    connection.name = entry.path().filename().string();
    std::ifstream typeFile(entry.path() / "type");
    int arpType = -1;
    if (typeFile >> arpType) {
      connection.mediaType = MediaTypeOf(arpType, fs::exists(entry.path() / "tun_flags", error));
    }
    connections.push_back(std::move(connection));
  }
  std::sort(connections.begin(), connections.end(),
            [](const ConnectionProperties& a, const ConnectionProperties& b) { return a.name < b.name; });
  return connections;
}

}  // namespace vexaport::installer
