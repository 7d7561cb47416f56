/*
 * Opens or closes the server's TCP port 9990 through a sharing manager. The factory makes the
 * manager, and its version decides whether anything changes. Each LAN connection's sharing
 * configuration then either gets the server mapping added or has every exact match deleted.
 * Failures end in a log line at most, so the caller never sees one.
 */
#include "installer/firewall_port_mapping.h"

namespace vexaport::installer {
namespace {

// The first system version whose firewall has port mappings.
constexpr SystemVersion kFirstFirewallVersion{5, 1};

bool HasPortMappings(const std::optional<SystemVersion>& version) {
  // An unreadable version counts as too old. For example, 4.9 and 5.0 give false, while 5.1 and
  // 6.0 give true.
  if (!version) return false;
  return version->major > kFirstFirewallVersion.major ||
         (version->major == kFirstFirewallVersion.major && version->minor >= kFirstFirewallVersion.minor);
}

bool IsLan(MediaType type) { return type == MediaType::Lan || type == MediaType::SharedAccessHostLan; }

void WalkConnections(bool add, SharingManager& manager, InstallLog& log) {
  log.Logf("VPCSINSTALL: Enumerating network connections ...\n");
  std::optional<std::vector<std::unique_ptr<NetConnection>>> connections = manager.EveryConnection();
  if (!connections) {
    log.Logf("VPCSINSTALL: Unable to enumerate network interfaces!\n");
    return;
  }
  for (const std::unique_ptr<NetConnection>& connection : *connections) {
    if (!connection) continue;
    const std::optional<ConnectionProperties> properties = connection->Properties();
    // A connection whose properties cannot be read is treated as not LAN.
    const bool lan = properties && IsLan(properties->mediaType);
    if (lan) log.Logf("VPCSINSTALL: Found LAN adapter ...\n");
    std::unique_ptr<SharingConfiguration> configuration = manager.ConfigurationFor(*connection);
    // The configuration is requested for every non-null connection, but only LAN connections with
    // a configuration are changed.
    if (!configuration || !lan) continue;
    if (add) {
      AddServerPortMapping(*configuration, log);
    } else {
      RemoveMatchingPortMappings(*configuration, log);
    }
  }
}

}  // namespace

bool IsServerMapping(const PortMappingProperties& properties) {
  return properties.ipProtocol == kIpProtocolTcp && properties.externalPort == kServerMappingPort &&
         properties.internalPort == kServerMappingPort && properties.name == kServerMappingName;
}

PortMappingProperties ServerPortMapping() {
  PortMappingProperties properties;
  properties.name = kServerMappingName;
  properties.ipProtocol = kIpProtocolTcp;
  properties.externalPort = kServerMappingPort;
  properties.internalPort = kServerMappingPort;
  properties.options = 0;
  properties.targetName.clear();
  properties.targetType = kTargetTypeName;
  return properties;
}

void ChangeFirewallPortMapping(bool add, const SharingManagerFactory& makeManager, InstallLog& log) {
  // An empty factory is treated like a computer without a sharing manager.
  std::unique_ptr<SharingManager> manager = makeManager ? makeManager() : nullptr;
  if (!manager) {
    log.Logf("VPCSINSTALL: No active firewall (firewalld, ufw or an nftables inet filter table), port left as it is.\n");
    return;
  }
  // A version that is too old or cannot be read returns without a log line.
  if (!HasPortMappings(manager->Version())) return;
  log.Logf("VPCSINSTALL: Detected %s ...\n", manager->Name().c_str());
  WalkConnections(add, *manager, log);
}

void AddServerPortMapping(SharingConfiguration& configuration, InstallLog& log) {
  std::unique_ptr<PortMapping> mapping = configuration.AddPortMapping(ServerPortMapping());
  log.Logf("VPCSINSTALL: Added firewall port mapping to connection.\n");
  // The "Added" line is logged whether or not the add returned a mapping; only a returned mapping
  // is enabled.
  if (mapping) mapping->Enable();
}

void RemoveMatchingPortMappings(SharingConfiguration& configuration, InstallLog& log) {
  std::optional<std::vector<std::unique_ptr<PortMapping>>> mappings = configuration.PortMappings();
  log.Logf("VPCSINSTALL: Searching for firewall port mappings to remove ...\n");
  if (!mappings) return;
  for (const std::unique_ptr<PortMapping>& mapping : *mappings) {
    if (!mapping) continue;
    const std::optional<PortMappingProperties> properties = mapping->Properties();
    if (!properties || !IsServerMapping(*properties)) continue;
    // A failed delete is not logged; the loop goes on with the remaining mappings.
    if (mapping->Delete()) log.Logf("VPCSINSTALL: Deleted matching port mapping.\n");
  }
}

}  // namespace vexaport::installer
