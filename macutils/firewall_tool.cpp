/*
 * Opens the server port in the firewall preference domain by reading "allports" and "firewall",
 * appending the port, adding the product's entry at the next free row, and then writing both keys
 * back in one Synchronize.
 */
#include "macutils/firewall_tool.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace vexaport {

int64_t NextFirewallRow(plist_t services) {
  int64_t row = 0;
  plist_dict_iter it = nullptr;
  ::plist_dict_new_iter(services, &it);
  if (it == nullptr) return row;
  for (;;) {
    char* key = nullptr;
    plist_t entry = nullptr;
    ::plist_dict_next_item(services, it, &key, &entry);
    // The key is never used, so it is freed on every pass; a null entry marks the end of the
    // dictionary.
    std::free(key);
    if (entry == nullptr) break;
    if (!PlistIs(entry, PLIST_DICT)) continue;
    const std::optional<int64_t> used = PlistWholeNumber(::plist_dict_get_item(entry, "row"));
    // Example: rows 0, 4 and 2 give row 1, then 5, and then 2 is skipped, so the result is 5; a
    // row of -3 is always below row and never counts.
    if (!used || *used < row) continue;
    // Keeps the row at the 64-bit limit instead of overflowing past it.
    row = *used == std::numeric_limits<int64_t>::max() ? *used : *used + 1;
  }
  std::free(it);
  return row;
}

PlistPtr MakeFirewallServiceEntry(int64_t row) {
  PlistPtr entry(::plist_new_dict());
  ::plist_dict_set_item(entry.get(), "editable", ::plist_new_uint(1));
  ::plist_dict_set_item(entry.get(), "enable", ::plist_new_uint(1));
  plist_t ports = ::plist_new_array();
  ::plist_array_append_item(ports, ::plist_new_string(std::to_string(kFirewallServerPort).c_str()));
  ::plist_dict_set_item(entry.get(), "port", ports);
  ::plist_dict_set_item(entry.get(), "row", ::plist_new_uint(static_cast<uint64_t>(row)));
  return entry;
}

int OpenServerPortInFirewall(PreferenceDomain& domain, int* writeError) {
  PlistPtr ports = domain.CopyValue(kFirewallPortsKey);
  if (!PlistIs(ports.get(), PLIST_ARRAY)) return kFirewallToolPreferencesMissing;
  PlistPtr services = domain.CopyValue(kFirewallServicesKey);
  if (!PlistIs(services.get(), PLIST_DICT)) return kFirewallToolPreferencesMissing;
  // The existing entry is neither checked nor changed, and the port is not appended again, so
  // repeated runs add nothing.
  if (::plist_dict_get_item(services.get(), kFirewallServiceName) != nullptr) return kFirewallToolOk;

  const int64_t row = NextFirewallRow(services.get());
  // Another service may already have opened the same port; the port is
  // listed once per service that opens it.
  ::plist_array_append_item(ports.get(), ::plist_new_string(std::to_string(kFirewallServerPort).c_str()));
  ::plist_dict_set_item(services.get(), kFirewallServiceName, MakeFirewallServiceEntry(row).release());

  domain.SetValue(kFirewallPortsKey, ports.get());
  domain.SetValue(kFirewallServicesKey, services.get());
  // errno is read at once, before any other call can change it.
  if (!domain.Synchronize()) {
    if (writeError != nullptr) *writeError = errno;
    return kFirewallToolWriteFailed;
  }
  return kFirewallToolOk;
}

}  // namespace vexaport
