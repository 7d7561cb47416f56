/*
 * Drives ChangeFirewallPortMapping against FakeSharingManager, then inspects the fixture's
 * FakeFirewall state and the collected log. The factory lambda builds a new manager over that one
 * firewall on each call. The cases cover which connections get the server's mapping when adding,
 * and which mappings are deleted when removing. They also cover the minimum system version and how
 * each kind of failure is either logged or passed over.
 */
#include "installer/firewall_port_mapping.h"

#include <gtest/gtest.h>

#include "tests/installer/fake_sharing_manager.h"

namespace vexaport::installer::testing {
namespace {

// Sets only the four fields that the removal rows vary; every other field keeps its default.
PortMappingProperties Mapping(std::string name, uint8_t protocol, uint16_t external, uint16_t internal) {
  PortMappingProperties p;
  p.name = std::move(name);
  p.ipProtocol = protocol;
  p.externalPort = external;
  p.internalPort = internal;
  return p;
}

class FirewallTest : public ::testing::Test {
 protected:
  void Change(bool add) {
    ChangeFirewallPortMapping(add, [this] { return std::make_unique<FakeSharingManager>(firewall); }, log);
  }
  // Renders each mapping as name/protocol/external/internal in stored order, the same form as the
  // kept list in the removal test.
  std::vector<std::string> Names(const std::string& connection) {
    std::vector<std::string> names;
    for (const FakeMapping& m : firewall.Connection(connection).mappings) {
      names.push_back(m.properties.name + "/" + std::to_string(m.properties.ipProtocol) + "/" +
                      std::to_string(m.properties.externalPort) + "/" + std::to_string(m.properties.internalPort));
    }
    return names;
  }

  FakeFirewall firewall;
  CollectingInstallLog log;
};

// Both Lan and SharedAccessHostLan count as LAN. blind is Lan, but its Properties fail, so it is
// skipped like the other media types and no add is tried on any of them. The log shows one
// Found/Added pair per served connection, in connection order.
TEST_F(FirewallTest, AddingPutsOneEnabledMappingOnEachLanConnectionOnly) {
  firewall.connections = {{"eth0", MediaType::Lan},
                          {"dsl", MediaType::Pppoe},
                          {"modem", MediaType::Phone},
                          {"ics", MediaType::SharedAccessHostLan},
                          {"vpn", MediaType::Tunnel},
                          {"blind", MediaType::Lan}};
  firewall.Connection("blind").hasProperties = false;
  Change(true);

  for (const char* lan : {"eth0", "ics"}) {
    const auto& mappings = firewall.Connection(lan).mappings;
    ASSERT_EQ(mappings.size(), 1u) << lan;
    const PortMappingProperties& p = mappings[0].properties;
    EXPECT_EQ(p.name, "Veltrane Teamstead Vexaport");
    EXPECT_EQ(p.ipProtocol, kIpProtocolTcp);
    EXPECT_EQ(p.externalPort, 9990);
    EXPECT_EQ(p.internalPort, 9990);
    EXPECT_EQ(p.options, 0u);
    EXPECT_EQ(p.targetName, "");
    EXPECT_EQ(p.targetType, kTargetTypeName);
    EXPECT_TRUE(p.enabled) << lan;
  }
  for (const char* other : {"dsl", "modem", "vpn", "blind"}) {
    EXPECT_EQ(firewall.Connection(other).addCalls, 0) << other;
  }
  EXPECT_EQ(log.Text(),
            "VPCSINSTALL: Detected the fake firewall ...\n"
            "VPCSINSTALL: Enumerating network connections ...\n"
            "VPCSINSTALL: Found LAN adapter ...\n"
            "VPCSINSTALL: Added firewall port mapping to connection.\n"
            "VPCSINSTALL: Found LAN adapter ...\n"
            "VPCSINSTALL: Added firewall port mapping to connection.\n");
}

// A match needs the exact name, including letter case and length, protocol 6 (TCP), and both ports
// at 9990. Every matching copy on eth0 is deleted, so two Deleted lines are logged, while all the
// dsl copies stay.
TEST_F(FirewallTest, RemovalDeletesOnlyExactMatchesOnLanConnections) {
  firewall.connections = {{"eth0", MediaType::Lan}, {"dsl", MediaType::Pppoe}};
  const struct {
    PortMappingProperties mapping;
    bool removed;
  } rows[] = {
      {Mapping("Veltrane Teamstead Vexaport", 6, 9990, 9990), true},
      {Mapping("Veltrane Teamstead Vexaport", 6, 9990, 9990), true},  // every copy goes
      {Mapping("veltrane teamstead vexaport", 6, 9990, 9990), false},  // other letter case
      {Mapping("Veltrane Teamstead Vexaport ", 6, 9990, 9990), false}, // longer name
      {Mapping("Veltrane Teamstead", 6, 9990, 9990), false},           // shorter name
      {Mapping("Other Product", 6, 9990, 9990), false},
      {Mapping("Veltrane Teamstead Vexaport", 17, 9990, 9990), false}, // UDP
      {Mapping("Veltrane Teamstead Vexaport", 6, 9991, 9990), false},
      {Mapping("Veltrane Teamstead Vexaport", 6, 9990, 9991), false},
  };
  std::vector<std::string> kept;
  for (const auto& row : rows) {
    firewall.AddMapping("eth0", row.mapping);
    firewall.AddMapping("dsl", row.mapping);  // not a LAN connection: all stay
    if (!row.removed) {
      const auto& m = row.mapping;
      kept.push_back(m.name + "/" + std::to_string(m.ipProtocol) + "/" + std::to_string(m.externalPort) + "/" +
                     std::to_string(m.internalPort));
    }
  }
  // A mapping whose Properties fail cannot be compared, so it stays even though its stored fields
  // match exactly.
  firewall.AddMapping("eth0", Mapping("Veltrane Teamstead Vexaport", 6, 9990, 9990), /*readable=*/false);
  kept.push_back("Veltrane Teamstead Vexaport/6/9990/9990");

  Change(false);

  // Erasing keeps order, so the survivors come out in insertion order with the unreadable one
  // last.
  EXPECT_EQ(Names("eth0"), kept);
  EXPECT_EQ(firewall.Connection("dsl").mappings.size(), std::size(rows));
  const std::string text = log.Text();
  EXPECT_NE(text.find("VPCSINSTALL: Searching for firewall port mappings to remove ...\n"), std::string::npos);
  EXPECT_EQ(std::count(log.Lines().begin(), log.Lines().end(), "VPCSINSTALL: Deleted matching port mapping.\n"), 2);
}

// The firewall and the log are rebuilt for each row. When the version qualifies, the add runs once
// even though a server mapping already exists, and removal then deletes both copies, leaving eth0
// empty. Otherwise nothing is added, the preset mapping survives and no Detected line is written.
// An unreadable version counts as too old.
TEST_F(FirewallTest, OnlyVersionFivePointOneOrLaterIsTouched) {
  const struct {
    std::optional<SystemVersion> version;
    bool walks;
  } rows[] = {
      {SystemVersion{5, 0}, false}, {SystemVersion{4, 90}, false}, {std::nullopt, false},
      {SystemVersion{5, 1}, true},  {SystemVersion{5, 2}, true},   {SystemVersion{6, 0}, true},
  };
  for (const auto& row : rows) {
    firewall = FakeFirewall{};
    firewall.connections = {{"eth0", MediaType::Lan}};
    firewall.AddMapping("eth0", ServerPortMapping());
    firewall.version = row.version;
    log = CollectingInstallLog{};
    const std::string label = row.version ? std::to_string(row.version->major) + "." + std::to_string(row.version->minor)
                                          : std::string("unreadable");

    Change(true);
    EXPECT_EQ(firewall.Connection("eth0").addCalls, row.walks ? 1 : 0) << label;
    Change(false);
    EXPECT_EQ(firewall.Connection("eth0").mappings.empty(), row.walks) << label;
    EXPECT_EQ(log.Text().find("Detected the fake firewall") != std::string::npos, row.walks) << label;
  }
}

// eth0's add returns nothing but still counts as one call. The count of two Added lines shows that
// line is written for eth0 too, and eth1 still gets its enabled mapping.
TEST_F(FirewallTest, AnAddThatGivesNoMappingIsLoggedAndTheWalkGoesOn) {
  firewall.connections = {{"eth0", MediaType::Lan}, {"eth1", MediaType::Lan}};
  firewall.Connection("eth0").addGivesNothing = true;
  Change(true);
  EXPECT_EQ(firewall.Connection("eth0").addCalls, 1);
  EXPECT_TRUE(firewall.Connection("eth0").mappings.empty());
  ASSERT_EQ(firewall.Connection("eth1").mappings.size(), 1u);
  EXPECT_TRUE(firewall.Connection("eth1").mappings[0].properties.enabled);
  EXPECT_EQ(std::count(log.Lines().begin(), log.Lines().end(),
                       "VPCSINSTALL: Added firewall port mapping to connection.\n"),
            2);
}

TEST_F(FirewallTest, FailuresEndInOneLineAtMost) {
  // A factory that returns an empty pointer means there is no firewall: exactly one line is logged
  // and nothing else happens.
  ChangeFirewallPortMapping(true, [] { return std::unique_ptr<SharingManager>(); }, log);
  EXPECT_EQ(log.Text(), "VPCSINSTALL: No active firewall (firewalld, ufw or an nftables inet filter table), port left as it is.\n");

  log = CollectingInstallLog{};
  // With connectionsFail set, enumeration fails and the walk ends with that message as the last
  // log line.
  firewall.connectionsFail = true;
  Change(true);
  EXPECT_EQ(log.Lines().back(), "VPCSINSTALL: Unable to enumerate network interfaces!\n");

  // A connection without a configuration, or whose mappings cannot be
  // listed, is passed over quietly; the others are still served.
  log = CollectingInstallLog{};
  firewall = FakeFirewall{};
  firewall.connections = {{"eth0", MediaType::Lan}, {"eth1", MediaType::Lan}, {"eth2", MediaType::Lan}};
  firewall.Connection("eth0").hasConfiguration = false;
  firewall.Connection("eth1").mappingsFail = true;
  firewall.AddMapping("eth2", ServerPortMapping());
  Change(false);
  EXPECT_TRUE(firewall.Connection("eth2").mappings.empty());
}

}  // namespace
}  // namespace vexaport::installer::testing
