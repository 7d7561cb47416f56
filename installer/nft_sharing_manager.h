// The Linux firewall backend: port mappings as rules of an nftables table
// of the product's own, "inet vexaport", chain "input" (a filter chain on
// the input hook). One rule per mapping and connection:
//
//   iifname "eth0" tcp dport 9990 accept comment "Veltrane Teamstead Vexaport"
//
// The comment is the mapping's name; a mapping that is added but not yet
// enabled has the verdict "continue" in place of "accept". The rules are
// changed with the nft program, started with an argument vector and given
// its commands as JSON on standard input, so no name or interface can be
// read as nft syntax.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "installer/sharing_manager.h"

namespace vexaport::installer {

inline constexpr const char* kNftProgramVariable = "VEXAPORT_NFT";
inline constexpr const char* kNetClassDirVariable = "VEXAPORT_NET_CLASS_DIR";
inline constexpr const char* kDefaultNetClassDir = "/sys/class/net";
inline constexpr const char* kNftFamily = "inet";
inline constexpr const char* kNftTable = "vexaport";
inline constexpr const char* kNftChain = "input";
// Before the usual filter chains (priority 0) of the same hook.
inline constexpr int kNftChainPriority = -10;
// How long one nft command may take before it is given up and ended.
inline constexpr std::chrono::milliseconds kNftCommandWait{30000};

struct NftSettings {
  // The nft program: $VEXAPORT_NFT, else /usr/sbin/nft, else /sbin/nft.
  std::filesystem::path program;
  // The interfaces: $VEXAPORT_NET_CLASS_DIR, else /sys/class/net.
  std::filesystem::path netClassDir;

  static NftSettings FromEnvironment();
};

// The sharing manager over nftables; nullptr when the nft program is
// missing or cannot read the ruleset (not installed, or no right to).
// The system version it reports is the kernel's.
std::unique_ptr<SharingManager> MakeNftSharingManager(const NftSettings& settings);

}  // namespace vexaport::installer
