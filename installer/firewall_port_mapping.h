// Opening the server's TCP port in the firewall when the server is
// installed, and closing it again when it is uninstalled: one port mapping
// per LAN connection.
#pragma once

#include <functional>
#include <memory>

#include "installer/install_log.h"
#include "installer/sharing_manager.h"

namespace vexaport::installer {

// The mapping the product owns.
inline constexpr const char* kServerMappingName = "Veltrane Teamstead Vexaport";
inline constexpr uint16_t kServerMappingPort = 9990;

// The properties of that mapping: TCP, 9990 outside and inside, no
// options, the empty target name.
PortMappingProperties ServerPortMapping();

// Whether a mapping is the server's: protocol TCP, both ports 9990, the
// name equal in every character (case included). Options, target and
// enabled state are not looked at.
bool IsServerMapping(const PortMappingProperties& properties);

// Makes the sharing manager; nullptr when this computer has none.
using SharingManagerFactory = std::function<std::unique_ptr<SharingManager>()>;

// Adds (add true) or removes the server's mapping on every LAN connection
// (media type Lan or SharedAccessHostLan). Only on system version 5.1 or
// later; an earlier version, or one that cannot be read, changes nothing.
// Never fails the caller: every failure ends in a log line at most.
void ChangeFirewallPortMapping(bool add, const SharingManagerFactory& makeManager, InstallLog& log);

// Adds the server's mapping to one configuration and enables it when the
// add gave one back.
void AddServerPortMapping(SharingConfiguration& configuration, InstallLog& log);

// Deletes every mapping of one configuration that is exactly the server's:
// protocol TCP, both ports 9990, the name equal in every character (case
// included). Mappings that differ in any of these stay.
void RemoveMatchingPortMappings(SharingConfiguration& configuration, InstallLog& log);

}  // namespace vexaport::installer
