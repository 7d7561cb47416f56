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

void AddInterface(const fs::path& dir, const std::string& name, std::optional<int> type, bool tunTap = false) {
  fs::create_directories(dir / name);
  if (type) WriteFile(dir / name / "type", std::to_string(*type) + "\n");
  if (tunTap) WriteFile(dir / name / "tun_flags", "0x1002\n");
}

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

TEST(NftSharingManager, WithoutTheNftProgramThereIsNoSharingManager) {
  TempDir dir;
  NftSettings settings{dir.path() / "no-nft", dir.path()};
  EXPECT_EQ(MakeNftSharingManager(settings), nullptr);
  CollectingInstallLog log;
  ChangeFirewallPortMapping(true, [&] { return MakeNftSharingManager(settings); }, log);
  EXPECT_EQ(log.Text(), "VPCSINSTALL: Can't find INetSharingManager COM class!\n");
}

// Against the real nft, in a network namespace of this test process's own,
// so the computer's own ruleset is never touched.
class RealNftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kNft, X_OK) != 0) GTEST_SKIP() << "nftables is not installed";
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace of our own: " << std::strerror(errno);
    Nft({"flush", "ruleset"});
    AddInterface(sys.path(), "eth0", ARPHRD_ETHER);
    AddInterface(sys.path(), "wlan0", ARPHRD_ETHER);
    AddInterface(sys.path(), "ppp0", ARPHRD_PPP);
    AddInterface(sys.path(), "lo", ARPHRD_LOOPBACK);
  }

  // Runs nft directly; its output.
  std::string Nft(const std::vector<std::string>& args) {
    int error = 0;
    std::optional<ChildProcess> child = ChildProcess::Start(kNft, args, {}, &error);
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    EXPECT_TRUE(child->Wait(std::chrono::seconds(30)));
    return child->Output(1 << 20);
  }
  std::string Ruleset() { return Nft({"list", "ruleset"}); }
  void Change(bool add) {
    ChangeFirewallPortMapping(add, [this] { return MakeNftSharingManager(settings); }, log);
  }
  void AddForeignRule(const std::string& rule) {
    Nft({"add", "rule", "inet", "vexaport", "input", rule});
  }
  // The sharing configuration of the first connection (eth0).
  std::unique_ptr<SharingConfiguration> FirstConfiguration() {
    auto manager = MakeNftSharingManager(settings);
    if (!manager) return nullptr;
    auto connections = manager->EveryConnection();
    if (!connections || connections->empty()) return nullptr;
    return manager->ConfigurationFor(*connections->front());
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  TempDir sys;
  NftSettings settings{kNft, sys.path()};
  CollectingInstallLog log;
};

constexpr const char* kEth0Rule = "iifname \"eth0\" tcp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"";
constexpr const char* kWlan0Rule = "iifname \"wlan0\" tcp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"";

TEST_F(RealNftTest, AddingOpensThePortOnLanConnectionsOnceEach) {
  Change(true);
  Change(true);  // installed again: still one rule each
  const std::string rules = Ruleset();
  EXPECT_EQ(Count(rules, kEth0Rule), 1u) << rules;
  EXPECT_EQ(Count(rules, kWlan0Rule), 1u) << rules;
  EXPECT_EQ(Count(rules, "dport 9990"), 2u) << rules;
  EXPECT_NE(rules.find("type filter hook input priority filter - 10; policy accept;"), std::string::npos) << rules;
  EXPECT_NE(log.Text().find("VPCSINSTALL: Detected WindowsXP ...\n"), std::string::npos);
}

TEST_F(RealNftTest, RemovingDeletesOnlyTheProductsRulesAndThenTheTable) {
  Change(true);
  AddForeignRule("iifname \"eth0\" tcp dport 9991 accept comment \"Veltrane Teamstead Vexaport\"");
  AddForeignRule("iifname \"eth0\" tcp dport 9990 accept comment \"veltrane teamstead vexaport\"");
  AddForeignRule("iifname \"eth0\" udp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"");
  AddForeignRule("iifname \"eth0\" tcp dport 9990 accept comment \"Other\"");
  AddForeignRule("iifname \"eth0\" ip saddr 10.0.0.1 tcp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"");
  AddForeignRule("iifname \"ppp0\" tcp dport 9990 accept comment \"Veltrane Teamstead Vexaport\"");

  Change(false);
  std::string rules = Ruleset();
  EXPECT_EQ(Count(rules, kEth0Rule), 0u) << rules;
  EXPECT_EQ(Count(rules, kWlan0Rule), 0u) << rules;
  EXPECT_EQ(Count(rules, "accept comment"), 6u) << rules;
  EXPECT_EQ(Count(log.Text(), "Deleted matching port mapping"), 2u);

  // Once the product's rules are the only ones, removing them removes the
  // table as well.
  Nft({"flush", "chain", "inet", "vexaport", "input"});
  Change(true);
  Change(false);
  rules = Ruleset();
  EXPECT_EQ(rules.find("vexaport"), std::string::npos) << rules;
}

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
  ASSERT_EQ(listed->size(), 1u);
  const auto read = (*listed)[0]->Properties();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, odd.name);
  EXPECT_TRUE(read->enabled);
  EXPECT_EQ(read->externalPort, 9990);
  EXPECT_EQ(Nft({"list", "tables"}), "table inet vexaport\n");
}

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
  EXPECT_EQ(Ruleset().find("vexaport"), std::string::npos);
}

}  // namespace
}  // namespace vexaport::installer::testing
