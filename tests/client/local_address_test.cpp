// Which of this computer's addresses the client takes as its own.
#include "client/core/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace vexaport {
namespace {

// An interface list built by hand, in getifaddrs form.
class InterfaceList {
 public:
  // Each call appends one IPv4 and one IPv6 slot, used or not. A deque keeps earlier elements in
  // place on emplace_back, so addresses stored in earlier entries stay valid. The name is not
  // copied, so it must outlive the list. For other families ifa_addr stays null, since
  // emplace_back zeroes the entry.
  void Add(const char* name, int family, const char* address, unsigned flags) {
    sockaddr_in& v4 = v4_.emplace_back();
    sockaddr_in6& v6 = v6_.emplace_back();
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char*>(name);
    entry.ifa_flags = flags;
    if (family == AF_INET) {
      v4.sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &v4.sin_addr);
      entry.ifa_addr = reinterpret_cast<sockaddr*>(&v4);
    } else if (family == AF_INET6) {
      v6.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &v6.sin6_addr);
      entry.ifa_addr = reinterpret_cast<sockaddr*>(&v6);
    }
  }
  // Links the entries only here, so call it after the last Add; the last entry's ifa_next stays
  // null, and an empty list gives nullptr.
  const ifaddrs* Head() {
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i) entries_[i].ifa_next = &entries_[i + 1];
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_in> v4_;
  std::deque<sockaddr_in6> v6_;
};

constexpr unsigned kUp = IFF_UP;
constexpr unsigned kLoopback = IFF_UP | IFF_LOOPBACK;

// Passes over loopback, the entry without an address, the down interface and the IPv6 address; of
// the two usable addresses, the earlier one wins.
TEST(ChooseLocalAddress, TakesTheFirstAddressOtherComputersReach) {
  InterfaceList list;
  list.Add("lo", AF_INET, "127.0.0.1", kLoopback);
  list.Add("eth0", AF_PACKET, nullptr, kUp);  // no IPv4 address
  list.Add("eth1", AF_INET, "10.1.2.3", 0);  // down
  list.Add("eth0", AF_INET6, "fe80::1", kUp);
  list.Add("eth0", AF_INET, "192.168.1.20", kUp);
  list.Add("wlan0", AF_INET, "192.168.7.9", kUp);
  EXPECT_EQ(ChooseLocalAddress(list.Head()), u"192.168.1.20");
}

TEST(ChooseLocalAddress, IsLocalhostWithoutSuchAnAddress) {
  InterfaceList onlyLoopback;
  onlyLoopback.Add("lo", AF_INET, "127.0.0.1", kLoopback);
  onlyLoopback.Add("eth0", AF_INET6, "2001:db8::1", kUp);
  EXPECT_EQ(ChooseLocalAddress(onlyLoopback.Head()), u"localhost");
  // A null list, as getifaddrs would give with no interfaces, falls back the same way.
  EXPECT_EQ(ChooseLocalAddress(nullptr), u"localhost");
}

// Reads the real machine, so only the form of the answer can be checked.
TEST(LocalAddress, IsLocalhostOrADottedAddress) {
  const std::u16string address = LocalAddress();
  if (address == u"localhost") return;
  in_addr parsed{};
  EXPECT_EQ(::inet_pton(AF_INET, std::string(address.begin(), address.end()).c_str(), &parsed), 1);
}

}  // namespace
}  // namespace vexaport
