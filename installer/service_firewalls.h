// The firewalls that manage the ruleset themselves, firewalld and ufw: the
// server's port is opened as the product's service or application, never
// by rules of its own beside theirs (theirs would drop what ours accept).
//
// | firewall  | active when                        | open                                         | close                                   |
// |-----------|------------------------------------|----------------------------------------------|-----------------------------------------|
// | firewalld | `firewall-cmd --state` succeeds    | --reload, then --permanent --add-service and --add-service | --permanent --remove-service and --remove-service |
// | ufw       | `ufw status` says "Status: active" | `ufw allow "Teamstead Vexaport"`             | `ufw delete allow "Teamstead Vexaport"` |
//
// The service (/usr/lib/firewalld/services/teamstead-vexaport.xml) and the
// application (/etc/ufw/applications.d/teamstead-vexaport) come with the
// server's package; both name TCP port 9990. Both firewalls keep the
// opening across reboots. The opening is one per computer: every LAN
// connection's configuration shows it, and deleting it through one closes
// it for all. An opening this helper made is noted in the marker file (the
// firewall's name in it); only a noted opening is closed again, so one the
// administrator made before stays.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "installer/sharing_manager.h"

namespace vexaport::installer {

inline constexpr const char* kFirewallCmdVariable = "VEXAPORT_FIREWALL_CMD";
inline constexpr const char* kUfwVariable = "VEXAPORT_UFW";
inline constexpr const char* kFirewalldService = "teamstead-vexaport";
inline constexpr const char* kUfwApplication = "Teamstead Vexaport";
inline constexpr const char* kFirewallMarkerVariable = "VEXAPORT_FIREWALL_MARKER";
inline constexpr const char* kDefaultFirewallMarker = "/var/lib/teamstead-vexaport/firewall-opening";

struct ServiceFirewallSettings {
  // $VEXAPORT_FIREWALL_CMD, else /usr/bin/firewall-cmd.
  std::filesystem::path firewallCmd;
  // $VEXAPORT_UFW, else /usr/sbin/ufw.
  std::filesystem::path ufw;
  // The interfaces: $VEXAPORT_NET_CLASS_DIR, else /sys/class/net.
  std::filesystem::path netClassDir;
  // $VEXAPORT_FIREWALL_MARKER, else the default above.
  std::filesystem::path marker;

  static ServiceFirewallSettings FromEnvironment();
};

// The firewalld manager when firewalld runs, else nullptr.
std::unique_ptr<SharingManager> MakeFirewalldSharingManager(const ServiceFirewallSettings& settings);
// The ufw manager when ufw is active, else nullptr.
std::unique_ptr<SharingManager> MakeUfwSharingManager(const ServiceFirewallSettings& settings);

// The firewall this computer runs, in this order: firewalld, ufw, the
// nftables "inet filter" input chain. nullptr when none is active: then
// nothing filters the port and nothing is opened.
std::unique_ptr<SharingManager> MakeActiveFirewall();

}  // namespace vexaport::installer
