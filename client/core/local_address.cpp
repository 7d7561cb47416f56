/*
 * Finds the address other computers reach this one by, walking the getifaddrs list in order and
 * taking the first IPv4 entry of an interface that is up and not loopback, as dotted text.
 * Anything that fails or finds nothing yields kLocalHostName.
 */
#include "client/core/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

#include "client/core/wire_text.h"

namespace vexaport {

std::u16string ChooseLocalAddress(const ifaddrs* interfaces) {
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in address{};
    // The list holds a generic sockaddr; copy the IPv4 form out of it.
    std::copy_n(reinterpret_cast<const unsigned char*>(i->ifa_addr), sizeof address,
                reinterpret_cast<unsigned char*>(&address));
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size()) != nullptr) {
      return AsciiToUtf16(text.data());
    }
  }
  return kLocalHostName;
}

std::u16string LocalAddress() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return kLocalHostName;
  // The list is freed only after the chosen address has been copied into its own string.
  std::u16string address = ChooseLocalAddress(interfaces);
  ::freeifaddrs(interfaces);
  return address;
}

}  // namespace vexaport
