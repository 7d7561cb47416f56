// The firewall as the installer helper sees it: a sharing manager with the
// computer's network connections, a sharing configuration per connection,
// and port mappings on each configuration that can be added, enabled,
// listed and deleted. On Linux the mappings live in the firewall that
// runs: firewalld or ufw (service_firewalls.h) or the
// nftables input chain (nft_sharing_manager.h); tests use a double.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexaport::installer {

// What a connection runs over, with the numbers the system has always used.
enum class MediaType : int32_t {
  None = 0,
  Direct = 1,
  Isdn = 2,
  Lan = 3,
  Phone = 4,
  Tunnel = 5,
  Pppoe = 6,
  Bridge = 7,
  SharedAccessHostLan = 8,
  SharedAccessHostRas = 9,
};

inline constexpr uint8_t kIpProtocolTcp = 6;
inline constexpr uint8_t kIpProtocolUdp = 17;
// Target type of a mapping whose target is given by name.
inline constexpr int32_t kTargetTypeName = 0;

struct PortMappingProperties {
  std::string name;
  uint8_t ipProtocol = kIpProtocolTcp;
  uint16_t externalPort = 0;
  uint16_t internalPort = 0;
  uint32_t options = 0;
  std::string targetName;  // empty: this computer
  int32_t targetType = kTargetTypeName;
  bool enabled = false;
};

class PortMapping {
 public:
  virtual ~PortMapping() = default;
  // nullopt when the mapping's properties cannot be read.
  virtual std::optional<PortMappingProperties> Properties() = 0;
  virtual bool Enable() = 0;
  virtual bool Delete() = 0;
};

class SharingConfiguration {
 public:
  virtual ~SharingConfiguration() = default;
  // Adds a mapping (not yet enabled). nullptr when it could not be added.
  virtual std::unique_ptr<PortMapping> AddPortMapping(const PortMappingProperties& properties) = 0;
  // The connection's mappings; nullopt when they cannot be listed.
  virtual std::optional<std::vector<std::unique_ptr<PortMapping>>> PortMappings() = 0;
};

struct ConnectionProperties {
  std::string name;
  MediaType mediaType = MediaType::None;
};

class NetConnection {
 public:
  virtual ~NetConnection() = default;
  // nullopt when the connection's properties cannot be read.
  virtual std::optional<ConnectionProperties> Properties() = 0;
};

struct SystemVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};

class SharingManager {
 public:
  virtual ~SharingManager() = default;
  // Every connection of this computer; nullopt when they cannot be listed.
  virtual std::optional<std::vector<std::unique_ptr<NetConnection>>> EveryConnection() = 0;
  // The sharing configuration of one connection; nullptr when it has none.
  virtual std::unique_ptr<SharingConfiguration> ConfigurationFor(NetConnection& connection) = 0;
  // The version of the system the firewall belongs to; nullopt when it
  // cannot be read.
  virtual std::optional<SystemVersion> Version() = 0;
  // What the firewall is, for the log ("firewalld", "ufw", "nftables").
  virtual std::string Name() const = 0;
};

}  // namespace vexaport::installer
