// The plain nftables firewall: port mappings as rules at the head of the
// input chain of the "inet filter" table, the table Debian's
// /etc/nftables.conf defines. An accept there has an effect (an accept in a
// table of its own would not: a packet that any base chain drops is
// dropped). One rule per mapping and connection:
//
//   iifname "eth0" tcp dport 9990 accept comment "Veltrane Teamstead Vexaport"
//
// The comment is the mapping's name; a mapping that is added but not yet
// enabled has the verdict "continue" in place of "accept". The rules are
// changed with the nft program, started with an argument vector and given
// its commands as JSON on standard input, so no name or interface can be
// read as nft syntax. Where there is no such chain, nftables filters
// nothing and there is nothing to open: no sharing manager.
//
// The ruleset is the running one, gone at the next boot: every change also
// rewrites the opening file, the enabled rules of the server's mapping as
// nft JSON commands, which the package's teamstead-vexaport-firewall.service
// loads after nftables.service at every boot. The file is removed with the
// last of those rules.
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
inline constexpr const char* kNftTable = "filter";
inline constexpr const char* kNftChain = "input";
inline constexpr const char* kNftOpeningFileVariable = "VEXAPORT_NFT_OPENING_FILE";
inline constexpr const char* kDefaultNftOpeningFile = "/var/lib/teamstead-vexaport/nftables-opening.json";
// How long one nft command may take before it is given up and ended.
inline constexpr std::chrono::milliseconds kNftCommandWait{30000};

struct NftSettings {
  // The nft program: $VEXAPORT_NFT, else /usr/sbin/nft, else /sbin/nft.
  std::filesystem::path program;
  // The interfaces: $VEXAPORT_NET_CLASS_DIR, else /sys/class/net.
  std::filesystem::path netClassDir;
  // The opening file: $VEXAPORT_NFT_OPENING_FILE, else the default above.
  std::filesystem::path openingFile;

  static NftSettings FromEnvironment();
};

// The sharing manager over nftables; nullptr when the nft program is
// missing, cannot read the ruleset (not installed, or no right to), or the
// ruleset has no "inet filter" table with an "input" chain.
// The system version it reports is the kernel's.
std::unique_ptr<SharingManager> MakeNftSharingManager(const NftSettings& settings);

}  // namespace vexaport::installer
