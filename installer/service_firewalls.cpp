/*
 * Opens the server's port through firewalld or ufw by running their command-line tools, and picks
 * the firewall in use. A FirewallCommands value holds one tool's open, query and close argument
 * lists and a marker file path; ServiceFirewallManager owns it and lends it by reference to the
 * ServiceConfiguration and ServicePortMapping objects it creates, so those must not outlive the
 * manager. Opening writes the marker, closing removes it, and listing reports an opening only when
 * the marker exists and the query confirms it. MakeActiveFirewall tries firewalld, then ufw, then
 * nftables.
 */
#include "installer/service_firewalls.h"

#include <optional>

#include "common/atomic_file.h"
#include "installer/child_process.h"
#include "installer/firewall_port_mapping.h"
#include "installer/installer_locations.h"
#include "installer/linux_connections.h"
#include "installer/nft_sharing_manager.h"

namespace vexaport::installer {
namespace fs = std::filesystem;

namespace {

// firewall-cmd --reload can take a while on a large ruleset.
constexpr std::chrono::milliseconds kFirewallCommandWait{60000};
constexpr std::size_t kMaxFirewallOutputBytes = 1024 * 1024;

struct CommandResult {
  bool succeeded = false;
  std::string output;
};

CommandResult RunCommand(const fs::path& program, const std::vector<std::string>& args) {
  std::optional<ChildResult> result =
      RunChild(program.string(), args, {}, kFirewallCommandWait, kMaxFirewallOutputBytes);
  // A command that could not be started or did not end in time counts as failed, with no output.
  if (!result) return {};
  return {result->exitCode == 0, std::move(result->output)};
}

// How one firewall opens, finds and closes the product's opening, and
// where the helper notes an opening it made.
struct FirewallCommands {
  std::string name;
  fs::path program;
  fs::path marker;
  std::vector<std::vector<std::string>> open;
  std::vector<std::string> query;  // succeeds, or prints `queryText`, when open
  std::string queryText;
  std::vector<std::vector<std::string>> close;
};

bool RunAll(const FirewallCommands& firewall, const std::vector<std::vector<std::string>>& commands) {
  bool all = true;
  // The call comes before &&, so every command runs even after one fails; the result is true only
  // if all succeeded.
  for (const std::vector<std::string>& args : commands) all = RunCommand(firewall.program, args).succeeded && all;
  return all;
}

bool IsOpen(const FirewallCommands& firewall) {
  const CommandResult result = RunCommand(firewall.program, firewall.query);
  // firewalld's query answers through its exit status; ufw's status succeeds either way, so the
  // application name must appear in its output.
  if (firewall.queryText.empty()) return result.succeeded;
  return result.succeeded && result.output.find(firewall.queryText) != std::string::npos;
}

bool Noted(const FirewallCommands& firewall) {
  std::error_code error;
  return fs::exists(firewall.marker, error);
}

void Note(const FirewallCommands& firewall) {
  std::error_code error;
  fs::create_directories(firewall.marker.parent_path(), error);
  // The marker holds the firewall's name and is replaced atomically with mode 0644.
  ReplaceFileAtomically(firewall.marker, firewall.name + "\n", 0644);
}

class ServicePortMapping final : public PortMapping {
 public:
  explicit ServicePortMapping(const FirewallCommands& firewall) : firewall_(firewall) {}
  std::optional<PortMappingProperties> Properties() override {
    PortMappingProperties properties = ServerPortMapping();
    properties.enabled = true;
    return properties;
  }
  // The opening exists as soon as this object does, so there is nothing to enable.
  bool Enable() override { return true; }
  bool Delete() override {
    if (!RunAll(firewall_, firewall_.close)) return false;
    std::error_code error;
    // The marker is removed only after every close command succeeded, so a failed close leaves the
    // opening listed.
    fs::remove(firewall_.marker, error);
    return true;
  }

 private:
  const FirewallCommands& firewall_;
};

class ServiceConfiguration final : public SharingConfiguration {
 public:
  explicit ServiceConfiguration(const FirewallCommands& firewall) : firewall_(firewall) {}

  // Only the server's own mapping can be opened as the product's service.
  std::unique_ptr<PortMapping> AddPortMapping(const PortMappingProperties& properties) override {
    if (!IsServerMapping(properties) || !properties.targetName.empty()) return nullptr;
    // An opening already present is reused without writing the marker, so PortMappings will not
    // list it.
    if (!IsOpen(firewall_)) {
      if (!RunAll(firewall_, firewall_.open)) return nullptr;
      Note(firewall_);
    }
    return std::make_unique<ServicePortMapping>(firewall_);
  }

  // Only an opening this helper made (see the header).
  std::optional<std::vector<std::unique_ptr<PortMapping>>> PortMappings() override {
    std::vector<std::unique_ptr<PortMapping>> mappings;
    if (Noted(firewall_) && IsOpen(firewall_)) mappings.push_back(std::make_unique<ServicePortMapping>(firewall_));
    return mappings;
  }

 private:
  const FirewallCommands& firewall_;
};

class ServiceFirewallManager final : public SharingManager {
 public:
  ServiceFirewallManager(FirewallCommands firewall, fs::path netClassDir)
      : firewall_(std::move(firewall)), netClassDir_(std::move(netClassDir)) {}

  std::optional<std::vector<std::unique_ptr<NetConnection>>> EveryConnection() override {
    return ListNetConnections(netClassDir_);
  }
  std::unique_ptr<SharingConfiguration> ConfigurationFor(NetConnection&) override {
    // The firewall opens a service for the whole computer, so every connection gets the same
    // configuration.
    return std::make_unique<ServiceConfiguration>(firewall_);
  }
  std::optional<SystemVersion> Version() override { return KernelVersion(); }
  std::string Name() const override { return firewall_.name; }

 private:
  FirewallCommands firewall_;
  fs::path netClassDir_;
};

FirewallCommands Firewalld(const fs::path& program, const fs::path& marker) {
  // Prefixing "--add", "--query" or "--remove" gives arguments of the form "--add-service=<name>".
  const std::string service = std::string("-service=") + kFirewalldService;
  // Each change is made both permanently and at runtime, while the query checks only the permanent
  // configuration.
  return {"firewalld",
          program,
          marker,
          // The reload makes the packaged service definition known.
          {{"--reload"}, {"--permanent", "--add" + service}, {"--add" + service}},
          {"--permanent", "--query" + service},
          "",
          {{"--permanent", "--remove" + service}, {"--remove" + service}}};
}

FirewallCommands Ufw(const fs::path& program, const fs::path& marker) {
  return {"ufw",
          program,
          marker,
          {{"allow", kUfwApplication}},
          {"status"},
          kUfwApplication,
          {{"delete", "allow", kUfwApplication}}};
}

}  // namespace

ServiceFirewallSettings ServiceFirewallSettings::FromEnvironment() {
  ServiceFirewallSettings settings;
  settings.firewallCmd = EnvironmentPath(kFirewallCmdVariable, "/usr/bin/firewall-cmd");
  settings.ufw = EnvironmentPath(kUfwVariable, "/usr/sbin/ufw");
  settings.netClassDir = EnvironmentPath(kNetClassDirVariable, kDefaultNetClassDir);
  settings.marker = EnvironmentPath(kFirewallMarkerVariable, kDefaultFirewallMarker);
  return settings;
}

std::unique_ptr<SharingManager> MakeFirewalldSharingManager(const ServiceFirewallSettings& settings) {
  if (!RunCommand(settings.firewallCmd, {"--state"}).succeeded) return nullptr;
  return std::make_unique<ServiceFirewallManager>(Firewalld(settings.firewallCmd, settings.marker),
                                                  settings.netClassDir);
}

std::unique_ptr<SharingManager> MakeUfwSharingManager(const ServiceFirewallSettings& settings) {
  const CommandResult status = RunCommand(settings.ufw, {"status"});
  // rfind at position 0 is a prefix test: the output must begin with "Status: active", so an
  // inactive ufw gives no manager.
  if (!status.succeeded || status.output.rfind("Status: active", 0) != 0) return nullptr;
  return std::make_unique<ServiceFirewallManager>(Ufw(settings.ufw, settings.marker), settings.netClassDir);
}

std::unique_ptr<SharingManager> MakeActiveFirewall() {
  const ServiceFirewallSettings settings = ServiceFirewallSettings::FromEnvironment();
  if (auto firewalld = MakeFirewalldSharingManager(settings)) return firewalld;
  if (auto ufw = MakeUfwSharingManager(settings)) return ufw;
  // nftables is the fallback and may itself give nullptr when there is no inet filter input chain.
  return MakeNftSharingManager(NftSettings::FromEnvironment());
}

}  // namespace vexaport::installer
