#include "installer/service_firewalls.h"

#include <gtest/gtest.h>
#include <net/if_arp.h>
#include <sys/stat.h>

#include <algorithm>

#include "installer/firewall_port_mapping.h"
#include "installer/install_log.h"
#include "tests/support/temp_dir.h"

namespace vexaport::installer::testing {
namespace {

namespace fs = std::filesystem;
using vexaport::testing::TempDir;
using vexaport::testing::WriteFile;

// firewall-cmd and ufw stand-ins: each call appends its arguments to
// calls.txt; the opening is the file "open" (made by the first opening
// command, removed by the first closing one); the firewall runs while the
// file "active" exists.
class ServiceFirewallTest : public ::testing::Test {
 protected:
  // Two Ethernet interfaces give two LAN connections, which the firewalld test needs to show that
  // the service is still opened only once.
  void SetUp() override {
    fs::create_directories(dir.path() / "net" / "eth0");
    WriteFile(dir.path() / "net" / "eth0" / "type", std::to_string(ARPHRD_ETHER) + "\n");
    fs::create_directories(dir.path() / "net" / "eth1");
    WriteFile(dir.path() / "net" / "eth1" / "type", std::to_string(ARPHRD_ETHER) + "\n");
    // Any argument list not matched, such as --reload or the runtime add, only logs and exits 0.
    // --state and --query-service answer through their exit status, so without "active" no manager
    // is made.
    settings.firewallCmd = Script("firewall-cmd", R"(
case "$*" in
  --state) [ -e "$d/active" ] ;;
  "--permanent --query-service=teamstead-vexaport") [ -e "$d/open" ] ;;
  "--permanent --add-service=teamstead-vexaport") touch "$d/open" ;;
  "--permanent --remove-service=teamstead-vexaport") rm "$d/open" ;;
esac)");
    // ufw status prints "Status: active" or "Status: inactive", plus an ALLOW line while the
    // opening exists, and that line is how the code sees the port is open.
    settings.ufw = Script("ufw", R"(
case "$*" in
  status) if [ -e "$d/active" ]; then echo "Status: active"; else echo "Status: inactive"; fi
          if [ -e "$d/open" ]; then echo "Teamstead Vexaport         ALLOW       Anywhere"; fi ;;
  "allow Teamstead Vexaport") touch "$d/open" ;;
  "delete allow Teamstead Vexaport") rm "$d/open" ;;
esac)");
    settings.netClassDir = dir.path() / "net";
    // SetUp does not create the state folder, so the marker can appear only if the code under test
    // makes it.
    settings.marker = dir.path() / "state" / "firewall-opening";
  }

  // Writes a sh script that sets d to the scratch folder, appends its arguments joined by spaces
  // ("$*") to calls.txt, then runs body. Mode 0755 makes it runnable.
  fs::path Script(const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    WriteFile(path, "#!/bin/sh\nd='" + dir.path().string() + "'\necho \"$*\" >>\"$d/calls.txt\"\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Removing the log after reading keeps calls from earlier steps out of the next expectation.
  std::string Calls() {
    std::string text = vexaport::testing::ReadFile(dir.path() / "calls.txt");
    fs::remove(dir.path() / "calls.txt");
    return text;
  }
  void Change(bool add, const SharingManagerFactory& make) { ChangeFirewallPortMapping(add, make, log); }

  TempDir dir;
  ServiceFirewallSettings settings;
  CollectingInstallLog log;
};

TEST_F(ServiceFirewallTest, FirewalldGetsThePackagedServicePermanentlyAndNow) {
  EXPECT_EQ(MakeFirewalldSharingManager(settings), nullptr);  // not running
  // Discards the --state call made by the check just above.
  Calls();
  WriteFile(dir.path() / "active", "");
  const auto make = [&] { return MakeFirewalldSharingManager(settings); };
  // Opening runs a state check, a query that finds nothing, a reload, the permanent add and then
  // the runtime add, and finally a query confirming the permanent opening.
  Change(true, make);
  EXPECT_NE(log.Text().find("VPCSINSTALL: Detected firewalld ...\n"), std::string::npos);
  // Opened once for the computer, though it has two LAN connections.
  EXPECT_EQ(Calls(),
            "--state\n"
            "--permanent --query-service=teamstead-vexaport\n"
            "--reload\n"
            "--permanent --add-service=teamstead-vexaport\n"
            "--add-service=teamstead-vexaport\n"
            "--permanent --query-service=teamstead-vexaport\n");
  EXPECT_EQ(vexaport::testing::ReadFile(settings.marker), "firewalld\n");
  // Closing queries first, finds the opening present, and removes it permanently and at runtime.
  // No reload is expected on this path.
  Change(false, make);
  EXPECT_EQ(Calls(),
            "--state\n"
            "--permanent --query-service=teamstead-vexaport\n"
            "--permanent --remove-service=teamstead-vexaport\n"
            "--remove-service=teamstead-vexaport\n");
  EXPECT_FALSE(fs::exists(settings.marker));
  // One deletion line for the computer, not one per interface.
  EXPECT_EQ(std::count(log.Lines().begin(), log.Lines().end(), "VPCSINSTALL: Deleted matching port mapping.\n"), 1);
}

TEST_F(ServiceFirewallTest, UfwAllowsTheApplicationOnlyWhileActive) {
  const auto make = [&] { return MakeUfwSharingManager(settings); };
  // The ufw script exists, yet without "active" the factory returns null.
  EXPECT_EQ(make(), nullptr);  // installed but inactive: nothing to open
  WriteFile(dir.path() / "active", "");
  Calls();
  Change(true, make);
  EXPECT_NE(log.Text().find("VPCSINSTALL: Detected ufw ...\n"), std::string::npos);
  // Two status reads come before the allow and one after it, and that last one sees the ALLOW
  // line.
  EXPECT_EQ(Calls(), "status\nstatus\nallow Teamstead Vexaport\nstatus\n");
  Change(false, make);
  EXPECT_EQ(Calls(), "status\nstatus\ndelete allow Teamstead Vexaport\n");
  EXPECT_FALSE(fs::exists(dir.path() / "open"));
}

TEST_F(ServiceFirewallTest, AnOpeningTheAdministratorMadeStays) {
  WriteFile(dir.path() / "active", "");
  WriteFile(dir.path() / "open", "");  // "ufw allow" run by hand before the install
  const auto make = [&] { return MakeUfwSharingManager(settings); };
  Change(true, make);
  Change(false, make);
  // find also matches "delete allow Teamstead Vexaport", so this one check proves that neither the
  // allow nor its removal was run.
  EXPECT_EQ(Calls().find("allow Teamstead Vexaport"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "open"));
  // No marker is left, since the install did not make the opening.
  EXPECT_FALSE(fs::exists(settings.marker));
}

TEST_F(ServiceFirewallTest, OnlyTheServersOwnMappingIsOpenedAsTheService) {
  WriteFile(dir.path() / "active", "");
  auto manager = MakeUfwSharingManager(settings);
  ASSERT_TRUE(manager);
  auto connections = manager->EveryConnection();
  ASSERT_TRUE(connections && !connections->empty());
  auto configuration = manager->ConfigurationFor(*connections->front());
  // Same mapping as the server's, but on port 9991 for both ends. AddPortMapping refuses it with
  // nullptr, and no "open" file appears.
  PortMappingProperties other = ServerPortMapping();
  other.externalPort = other.internalPort = 9991;
  EXPECT_EQ(configuration->AddPortMapping(other), nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / "open"));
}

}  // namespace
}  // namespace vexaport::installer::testing
