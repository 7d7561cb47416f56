/*
 * Tests the Linux side of the firewall handling. MediaTypeOf and ListConnections classify network
 * interfaces from a sysfs-like folder, and the nftables sharing manager is tested against real
 * nft. RealNftTest runs the real nft program inside a fresh network namespace and loads a minimal
 * inet filter table. It also builds a fake interface folder, so that MakeNftSharingManager sees
 * eth0, lo, ppp0 and wlan0. The cases add and remove the server's rule, through
 * ChangeFirewallPortMapping or directly through a SharingConfiguration, then read back the live
 * ruleset and the opening file written for reloading after a boot.
 */
#include "installer/nft_sharing_manager.h"

#include <gtest/gtest.h>
#include <net/if_arp.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "installer/child_process.h"
#include "installer/firewall_port_mapping.h"
#include "installer/install_log.h"
#include "installer/linux_connections.h"
#include "tests/support/temp_dir.h"

namespace vexaport::installer::testing {
namespace {

namespace fs = std::filesystem;
using vexaport::testing::TempDir;
using vexaport::testing::WriteFile;

constexpr const char* kNft = "/usr/sbin/nft";

// Builds one interface folder. The type file holds the ARP type in decimal and is left out when
// type is empty; a tun_flags file is written only for tun or tap devices.
void AddInterface(const fs::path& dir, const std::string& name, std::optional<int> type, bool tunTap = false) {
  fs::create_directories(dir / name);
  if (type) WriteFile(dir / name / "type", std::to_string(*type) + "\n");
  if (tunTap) WriteFile(dir / name / "tun_flags", "0x1002\n");
}

// Ethernet and InfiniBand are LAN unless tun_flags marks a tun or tap device. PPP maps to Pppoe
// and tunnel link types to Tunnel, while loopback and unlisted types such as CAN map to None.
TEST(LinuxConnections, MediaTypeOfEachLinkType) {
  const struct {
    int arpType;
    bool tunTap;
    MediaType expected;
  } rows[] = {
      {ARPHRD_ETHER, false, MediaType::Lan},       {ARPHRD_ETHER, true, MediaType::Tunnel},
      {ARPHRD_INFINIBAND, false, MediaType::Lan},  {ARPHRD_PPP, false, MediaType::Pppoe},
      {ARPHRD_LOOPBACK, false, MediaType::None},   {ARPHRD_NONE, true, MediaType::Tunnel},
      {ARPHRD_TUNNEL6, false, MediaType::Tunnel},  {ARPHRD_IPGRE, false, MediaType::Tunnel},
      {ARPHRD_CAN, false, MediaType::None},
  };
  for (const auto& row : rows) EXPECT_EQ(MediaTypeOf(row.arpType, row.tunTap), row.expected) << row.arpType;
}

// The listing is sorted by name, not by creation order. An interface with no type file is None,
// and a missing folder gives nullopt rather than an empty list.
TEST(LinuxConnections, InterfacesAreListedByNameWithTheirMediaTypes) {
  TempDir sys;
  AddInterface(sys.path(), "wlan0", ARPHRD_ETHER);
  AddInterface(sys.path(), "eth0", ARPHRD_ETHER);
  AddInterface(sys.path(), "tap0", ARPHRD_ETHER, true);
  AddInterface(sys.path(), "ppp0", ARPHRD_PPP);
  AddInterface(sys.path(), "lo", ARPHRD_LOOPBACK);
  AddInterface(sys.path(), "odd", std::nullopt);
  const auto connections = ListConnections(sys.path());
  ASSERT_TRUE(connections);
  std::vector<std::pair<std::string, MediaType>> seen;
  for (const auto& c : *connections) seen.emplace_back(c.name, c.mediaType);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, MediaType>>{{"eth0", MediaType::Lan},
                                                                  {"lo", MediaType::None},
                                                                  {"odd", MediaType::None},
                                                                  {"ppp0", MediaType::Pppoe},
                                                                  {"tap0", MediaType::Tunnel},
                                                                  {"wlan0", MediaType::Lan}}));
  EXPECT_FALSE(ListConnections(sys.path() / "missing"));
}

// With no nft at the given path the factory returns null, and ChangeFirewallPortMapping treats
// that as no firewall, logging its single line.
TEST(NftSharingManager, WithoutTheNftProgramThereIsNoSharingManager) {
  TempDir dir;
  NftSettings settings{dir.path() / "no-nft", dir.path(), dir.path() / "opening.json"};
  EXPECT_EQ(MakeNftSharingManager(settings), nullptr);
  CollectingInstallLog log;
  ChangeFirewallPortMapping(true, [&] { return MakeNftSharingManager(settings); }, log);
  EXPECT_EQ(log.Text(), "VPCSINSTALL: No active firewall (firewalld, ufw or an nftables inet filter table), port left as it is.\n");
}

// Against the real nft, in a network namespace of this test process's own,
// so the computer's own ruleset is never touched. The namespace starts with
// the firewall Debian's /etc/nftables.conf sets up: an "inet filter" table
// with an input chain.
class RealNftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kNft, X_OK) != 0) GTEST_SKIP() << "nftables is not installed";
    // unshare moves the whole test process into a new, empty network namespace, and each SetUp
    // makes another, so every test starts from a ruleset no earlier test has changed.
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace of our own: " << std::strerror(errno);
    // A namespace can be made where rules still may not be changed (no
    // CAP_NET_ADMIN over it): that is a missing privilege, not a fault.
    const NftRun flushed = Nft({"flush", "ruleset"});
    if (flushed.status != 0) GTEST_SKIP() << "nft may not change rules here: " << flushed.output;
    ASSERT_EQ(Nft({"-f", "-"}, kDebianFilter).status, 0);
    AddInterface(sys.path(), "eth0", ARPHRD_ETHER);
    AddInterface(sys.path(), "wlan0", ARPHRD_ETHER);
    AddInterface(sys.path(), "ppp0", ARPHRD_PPP);
    AddInterface(sys.path(), "lo", ARPHRD_LOOPBACK);
  }

  static constexpr const char* kDebianFilter =
      "table inet filter {\n"
      "  chain input { type filter hook input priority filter; policy drop; iifname \"lo\" accept; }\n"
      "}\n";

  struct NftRun {
    int status = -1;
    std::string output;
  };
  // Runs nft directly.
  NftRun Nft(const std::vector<std::string>& args, const std::string& input = {}) {
    // status is nft's exit code after waiting at most 30 seconds, or -1 when nft cannot be started
    // or its wait gives no status.
    int error = 0;
    std::optional<ChildProcess> child = ChildProcess::Start(kNft, args, input, &error);
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    const std::optional<int> status = child->Wait(std::chrono::seconds(30));
    EXPECT_TRUE(status);
    return {status ? ExitCodeOf(*status) : -1, child->Output(1 << 20)};
  }
  std::string Ruleset() { return Nft({"list", "ruleset"}).output; }
  void Change(bool add) {
    ChangeFirewallPortMapping(add, [this] { return MakeNftSharingManager(settings); }, log);
  }
  // Appends to the end of the input chain, after the lo rule and after any rule the manager put
  // in.
  void AddForeignRule(const std::string& rule) { Nft({"add", "rule", "inet", "filter", "input", rule}); }
  // The sharing configuration of the first connection (eth0).
  std::unique_ptr<SharingConfiguration> FirstConfiguration() {
    // ListConnections sorts by name, so eth0 comes before lo, ppp0 and wlan0.
    auto manager = MakeNftSharingManager(settings);
    if (!manager) return nullptr;
    auto connections = manager->EveryConnection();
    if (!connections || connections->empty()) return nullptr;
    return manager->ConfigurationFor(*connections->front());
  }
  // Counts overlapping occurrences too, since each search resumes one character after the last
  // hit; for example, "aa" occurs twice in "aaa".
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  TempDir sys;
  // The state folder does not exist beforehand, so the manager has to create it when it first
  // writes the opening file.
  NftSettings settings{kNft, sys.path(), sys.path() / "state" / "opening.json"};
  CollectingInstallLog log;
};

constexpr const char* kEth0Rule = "iifname \"eth0\" tcp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"";
constexpr const char* kWlan0Rule = "iifname \"wlan0\" tcp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"";

// Adding twice still leaves one rule for each LAN interface (eth0 and wlan0) and none for ppp0 or
// lo, as the count of exactly two dport 9990 matches shows. No table of the manager's own is
// created.
TEST_F(RealNftTest, AddingOpensThePortOnLanConnectionsOnceEachAheadOfTheDrops) {
  Change(true);
  Change(true);  // installed again: still one rule each
  const std::string rules = Ruleset();
  EXPECT_EQ(Count(rules, kEth0Rule), 1u) << rules;
  EXPECT_EQ(Count(rules, kWlan0Rule), 1u) << rules;
  EXPECT_EQ(Count(rules, "dport 9990"), 2u) << rules;
  // In the administrator's chain, before its own rules.
  EXPECT_LT(rules.find(kEth0Rule), rules.find("iifname \"lo\" accept")) << rules;
  EXPECT_EQ(Nft({"list", "tables"}).output, "table inet filter\n");
  EXPECT_NE(log.Text().find("VPCSINSTALL: Detected nftables (inet filter input chain) ...\n"), std::string::npos);
}

// nft -j reads the opening file as JSON and must put both rules back onto the freshly reloaded
// table; removal then deletes the file.
TEST_F(RealNftTest, TheOpeningFileBringsTheRulesBackAfterABoot) {
  Change(true);
  ASSERT_TRUE(fs::exists(settings.openingFile));
  // A boot: the ruleset is the administrator's configuration again, then
  // the package's unit loads the opening file.
  Nft({"flush", "ruleset"});
  Nft({"-f", "-"}, kDebianFilter);
  EXPECT_EQ(Nft({"-j", "-f", settings.openingFile.string()}).status, 0);
  std::string rules = Ruleset();
  EXPECT_EQ(Count(rules, kEth0Rule), 1u) << rules;
  EXPECT_EQ(Count(rules, kWlan0Rule), 1u) << rules;

  Change(false);
  EXPECT_FALSE(fs::exists(settings.openingFile));
}

// Each of the six foreign rules differs from the server's form in one way: port, comment case,
// protocol, an extra address match, or a non-LAN interface. All six survive, only the two product
// rules go, and the table keeps its drop policy. The opening file is rewritten from what remains,
// so the ppp0 rule in server form stays there and eth0 is gone.
TEST_F(RealNftTest, RemovingDeletesOnlyTheProductsRulesAndLeavesTheTable) {
  Change(true);
  AddForeignRule("iifname \"eth0\" tcp dport 9991 accept comment \"Veltrane Teamstead Vexaport\"");
  AddForeignRule("iifname \"eth0\" tcp dport 9990 accept comment \"veltrane teamstead vexaport\"");
  AddForeignRule("iifname \"eth0\" udp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"");
  AddForeignRule("iifname \"eth0\" tcp dport 9990 accept comment \"Other\"");
  AddForeignRule("iifname \"eth0\" ip saddr 10.0.0.1 tcp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"");
  AddForeignRule("iifname \"ppp0\" tcp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"");

  Change(false);
  const std::string rules = Ruleset();
  EXPECT_EQ(Count(rules, kEth0Rule), 0u) << rules;
  EXPECT_EQ(Count(rules, kWlan0Rule), 0u) << rules;
  EXPECT_EQ(Count(rules, "accept comment"), 6u) << rules;
  EXPECT_EQ(Count(log.Text(), "Deleted matching port mapping"), 2u);
  EXPECT_NE(rules.find("policy drop"), std::string::npos) << rules;
  // What is left of the server's form is kept across boots as it stands.
  const std::string opening = vexaport::testing::ReadFile(settings.openingFile);
  EXPECT_NE(opening.find("ppp0"), std::string::npos) << opening;
  EXPECT_EQ(opening.find("eth0"), std::string::npos) << opening;
}

// After a flush there is no inet filter table, so no manager is detected: the ruleset stays empty
// and no opening file is written.
TEST_F(RealNftTest, WithoutAnInetFilterTableNothingIsOpened) {
  Nft({"flush", "ruleset"});
  Change(true);
  EXPECT_EQ(Ruleset(), "");
  EXPECT_EQ(log.Text(), "VPCSINSTALL: No active firewall (firewalld, ufw or an nftables inet filter table), port left as it is.\n");
  EXPECT_FALSE(fs::exists(settings.openingFile));
}

// A name full of quotes and semicolons must come back unchanged and must create no table. A
// mapping added directly starts disabled until Enable is called. Because its name differs from the
// server's mapping, no opening file is written.
TEST_F(RealNftTest, MappingNamesAreDataNotNftSyntax) {
  auto configuration = FirstConfiguration();
  ASSERT_TRUE(configuration);
  PortMappingProperties odd = ServerPortMapping();
  odd.name = "x\" ; flush ruleset ; add table ip evil ; \"";
  auto mapping = configuration->AddPortMapping(odd);
  ASSERT_TRUE(mapping);
  EXPECT_FALSE(mapping->Properties()->enabled);
  EXPECT_TRUE(mapping->Enable());

  const auto listed = configuration->PortMappings();
  ASSERT_TRUE(listed);
  std::optional<PortMappingProperties> read;
  for (const auto& m : *listed) {
    if (auto p = m->Properties(); p && p->externalPort == 9990) read = p;
  }
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, odd.name);
  EXPECT_TRUE(read->enabled);
  EXPECT_EQ(Nft({"list", "tables"}).output, "table inet filter\n");
  // Only the server's own mapping is kept across boots.
  EXPECT_FALSE(fs::exists(settings.openingFile));
}

// A port that differs between outside and inside, a named target host, and protocol 1 are each
// refused with null, and 9990 never appears in the ruleset.
TEST_F(RealNftTest, MappingsAFilterRuleCannotHoldAreRefused) {
  auto configuration = FirstConfiguration();
  ASSERT_TRUE(configuration);
  PortMappingProperties forward = ServerPortMapping();
  forward.internalPort = 8080;
  EXPECT_EQ(configuration->AddPortMapping(forward), nullptr);
  PortMappingProperties remote = ServerPortMapping();
  remote.targetName = "other-host";
  EXPECT_EQ(configuration->AddPortMapping(remote), nullptr);
  PortMappingProperties icmp = ServerPortMapping();
  icmp.ipProtocol = 1;
  EXPECT_EQ(configuration->AddPortMapping(icmp), nullptr);
  EXPECT_EQ(Ruleset().find("9990"), std::string::npos);
}

}  // namespace
}  // namespace vexaport::installer::testing
