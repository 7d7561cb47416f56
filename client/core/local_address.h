// This computer's own IPv4 address, as the client uses it for the default
// server host and to recognise a server that runs on this computer.
#pragma once

#include <string>

struct ifaddrs;

namespace vexaport {

// What LocalAddress answers when this computer has no usable IPv4 address.
inline constexpr char16_t kLocalHostName[] = u"localhost";

// The dotted form of the first IPv4 address in `interfaces` (getifaddrs
// order) that belongs to an interface that is up and is not the loopback
// interface: the address other computers reach this one by. "localhost" when
// the list has none.
std::u16string ChooseLocalAddress(const ifaddrs* interfaces);

// ChooseLocalAddress over this computer's interfaces; "localhost" when they
// cannot be read.
std::u16string LocalAddress();

}  // namespace vexaport
