// The firewall helper: opens the server's TCP port in the system firewall
// by adding a service entry for the product to the firewall's preference
// domain and the port to the domain's list of open ports.
//
// The domain holds "allports", an array of every open port as decimal
// text, and "firewall", a dictionary of service name -> service entry. Our
// entry is {"editable": 1, "enable": 1, "port": ["9990"], "row": n}, where n
// is one more than the largest "row" of the entries already there.
#pragma once

#include <cstdint>

#include "macutils/plist_node.h"
#include "macutils/preference_domain.h"

namespace vexaport {

inline constexpr char kFirewallDomain[] = "com.apple.sharing.firewall";
inline constexpr char kFirewallPortsKey[] = "allports";
inline constexpr char kFirewallServicesKey[] = "firewall";
inline constexpr char kFirewallServiceName[] = "Teamstead Vexaport";
inline constexpr int kFirewallServerPort = 9990;  // the server's TCP port

// Exit statuses of the tool.
inline constexpr int kFirewallToolOk = 0;                 // the entry is there now
inline constexpr int kFirewallToolPreferencesMissing = 1;  // nothing written
inline constexpr int kFirewallToolWriteFailed = 2;        // nothing written

// The row for a new service entry: 0, or one more than the largest numeric
// "row" of the dictionary values of `services`. Values that are not
// dictionaries and entries without a numeric "row" do not count; negative
// rows never count, and a row at the 64-bit limit stays there.
int64_t NextFirewallRow(plist_t services);

// A new service entry for the server port at `row`.
PlistPtr MakeFirewallServiceEntry(int64_t row);

// Adds the product's service entry and port to the firewall domain.
// Returns kFirewallToolPreferencesMissing, writing nothing, when "allports"
// is missing or not an array or "firewall" is missing or not a dictionary;
// kFirewallToolOk when the entry was already there (nothing changes) or has
// been written; kFirewallToolWriteFailed when the domain could not be
// written (the file is unchanged; *writeError, when given, gets the errno).
int OpenServerPortInFirewall(PreferenceDomain& domain, int* writeError = nullptr);

}  // namespace vexaport
