/*
 * Keeps the product's port openings as rules in nftables' inet filter input chain, sending the nft
 * program JSON batches on standard input and parsing its JSON listings. NftSharingManager gives
 * one NftSharingConfiguration per interface name, which lists rules through ListRules and
 * ReadRule, keeps those of its interface, and inserts new ones disabled at the chain's head,
 * learning each rule's handle from nft's echo. NftPortMapping then replaces or deletes its rule by
 * that handle. After each successful change SaveOpening reads the chain back and rewrites or
 * removes the opening file, so the file follows the running ruleset.
 */
#include "installer/nft_sharing_manager.h"

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "installer/child_process.h"
#include "installer/firewall_port_mapping.h"
#include "installer/installer_locations.h"
#include "installer/linux_connections.h"

namespace vexaport::installer {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// At most this much of nft's answer is read; a listing of the product's
// own table is far smaller.
constexpr std::size_t kMaxNftOutputBytes = 4 * 1024 * 1024;
// ListRules looks for this text in nft's output to tell a missing table or chain from other
// failures.
constexpr const char* kMissingObjectText = "No such file or directory";

// Runs nft with `args` and `input` on its standard input; nullopt when it
// could not be started or did not end in time.
std::optional<ChildResult> RunNft(const fs::path& program, const std::vector<std::string>& args,
                                  const std::string& input = {}) {
  return RunChild(program.string(), args, input, kNftCommandWait, kMaxNftOutputBytes);
}

// Runs a batch of JSON commands; the echoed commands when `echo` is set.
std::optional<json> RunNftCommands(const fs::path& program, const json& commands, bool echo) {
  std::vector<std::string> args = {"-j"};
  // -e echoes the executed commands and -a adds their handles, which AddPortMapping needs to
  // address the new rule later; -f - reads the batch from standard input.
  if (echo) args.insert(args.end(), {"-e", "-a"});
  args.insert(args.end(), {"-f", "-"});
  const std::optional<ChildResult> result = RunNft(program, args, json{{"nftables", commands}}.dump());
  if (!result || result->exitCode != 0) return std::nullopt;
  // Without echo there is nothing to parse, so an empty object stands for success.
  if (!echo) return json::object();
  // The non-throwing parse yields a discarded value on malformed output instead of raising.
  json answer = json::parse(result->output, nullptr, false);
  if (answer.is_discarded()) return std::nullopt;
  return answer;
}

const char* ProtocolName(uint8_t protocol) {
  switch (protocol) {
    case kIpProtocolTcp:
      return "tcp";
    case kIpProtocolUdp:
      return "udp";
    default:
      // nullptr makes AddPortMapping refuse any other protocol before a rule is built.
      return nullptr;
  }
}

// The rule is two matches, interface name and destination port of the protocol, then the verdict,
// with the mapping's name as comment; continue keeps a disabled rule in place while evaluation
// goes on to the rules after it.
json RuleObject(const std::string& interface, const PortMappingProperties& mapping, std::optional<uint64_t> handle) {
  json rule = {
      {"family", kNftFamily},
      {"table", kNftTable},
      {"chain", kNftChain},
      {"comment", mapping.name},
      {"expr",
       json::array({
           {{"match", {{"op", "=="}, {"left", {{"meta", {{"key", "iifname"}}}}}, {"right", interface}}}},
           {{"match",
             {{"op", "=="},
              {"left", {{"payload", {{"protocol", ProtocolName(mapping.ipProtocol)}, {"field", "dport"}}}}},
              {"right", mapping.externalPort}}}},
           {{mapping.enabled ? "accept" : "continue", nullptr}},
       })},
  };
  // A handle is given only for replace, which targets an existing rule; inserts leave it out so
  // nft assigns one.
  if (handle) rule["handle"] = *handle;
  return rule;
}

// The text under `key` of an object; empty when `value` is not an object or
// has no text there (never throws, whatever nft printed).
std::string TextAt(const json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto found = value.find(key);
  return (found != value.end() && found->is_string()) ? found->get<std::string>() : std::string();
}

// A rule of the product's table as read back.
struct ListedRule {
  uint64_t handle = 0;
  std::string interface;
  std::optional<PortMappingProperties> mapping;  // nullopt: not of the form this backend writes
};

std::optional<ListedRule> ReadRule(const json& rule) {
  // A rule without an unsigned handle could not be replaced or deleted, so it is skipped entirely.
  if (!rule.is_object() || !rule.contains("handle") || !rule["handle"].is_number_unsigned()) return std::nullopt;
  ListedRule listed;
  listed.handle = rule["handle"].get<uint64_t>();
  PortMappingProperties mapping;
  mapping.name = TextAt(rule, "comment");
  bool understood = rule.contains("expr") && rule["expr"].is_array();
  bool havePort = false;
  bool haveVerdict = false;
  if (understood) {
    for (const json& expression : rule["expr"]) {
      // Only the presence of accept decides enabled; with several verdict expressions the last one
      // read wins.
      if (expression.contains("accept") || expression.contains("continue")) {
        mapping.enabled = expression.contains("accept");
        haveVerdict = true;
        continue;
      }
      const json* match = expression.contains("match") ? &expression["match"] : nullptr;
      if (match == nullptr || TextAt(*match, "op") != "==" || !match->contains("left") || !match->contains("right")) {
        understood = false;
        // An expression this backend never writes marks the rule as foreign, but the loop goes on
        // so the rule's interface is still read.
        continue;
      }
      const json& left = (*match)["left"];
      const json& right = (*match)["right"];
      if (left.contains("meta") && TextAt(left["meta"], "key") == "iifname" && right.is_string()) {
        listed.interface = right.get<std::string>();
      } else if (left.contains("payload") && TextAt(left["payload"], "field") == "dport" &&
                 right.is_number_unsigned() && right.get<uint64_t>() <= UINT16_MAX) {
        const std::string protocol = TextAt(left["payload"], "protocol");
        if (protocol == "tcp") mapping.ipProtocol = kIpProtocolTcp;
        else if (protocol == "udp") mapping.ipProtocol = kIpProtocolUdp;
        else understood = false;
        mapping.externalPort = static_cast<uint16_t>(right.get<uint64_t>());
        // A filter rule only opens a port of this computer, so the inner port is taken to equal
        // the outer one.
        mapping.internalPort = mapping.externalPort;
        havePort = true;
      } else {
        understood = false;
      }
    }
  }
  // Rules not in the written form are still returned with an empty mapping, so PortMappings lists
  // them for their interface and Delete can remove them by handle.
  if (understood && havePort && haveVerdict) listed.mapping = mapping;
  return listed;
}

// Every rule of the input chain; an empty list when the table is not
// there; nullopt when nft fails otherwise.
std::optional<std::vector<ListedRule>> ListRules(const fs::path& program) {
  const std::optional<ChildResult> result = RunNft(program, {"-j", "list", "chain", kNftFamily, kNftTable, kNftChain});
  if (!result) return std::nullopt;
  if (result->exitCode != 0) {
    // A missing table or chain means there is nothing to list, reported as an empty list rather
    // than a failure.
    if (result->output.find(kMissingObjectText) != std::string::npos) return std::vector<ListedRule>{};
    return std::nullopt;
  }
  const json listing = json::parse(result->output, nullptr, false);
  if (listing.is_discarded() || !listing.contains("nftables") || !listing["nftables"].is_array()) return std::nullopt;
  std::vector<ListedRule> rules;
  for (const json& item : listing["nftables"]) {
    if (!item.contains("rule")) continue;
    if (std::optional<ListedRule> rule = ReadRule(item["rule"])) rules.push_back(std::move(*rule));
  }
  return rules;
}

// Rewrites the opening file from the running ruleset: the server's enabled
// mappings as commands that insert them again; no file when there are none.
void SaveOpening(const NftSettings& settings) {
  if (settings.openingFile.empty()) return;
  const std::optional<std::vector<ListedRule>> rules = ListRules(settings.program);
  // When the chain cannot be read, the previous file is left as it is rather than removed.
  if (!rules) return;
  json commands = json::array();
  for (const ListedRule& rule : *rules) {
    const std::optional<PortMappingProperties>& mapping = rule.mapping;
    // A listed rule's inner port is its outer port.
    if (!mapping || !mapping->enabled || !IsServerMapping(*mapping)) continue;
    commands.push_back({{"insert", {{"rule", RuleObject(rule.interface, *rule.mapping, std::nullopt)}}}});
  }
  std::error_code ignored;
  // With no enabled server mapping left, the file is removed so nothing is loaded again at boot.
  if (commands.empty()) {
    fs::remove(settings.openingFile, ignored);
    return;
  }
  fs::create_directories(settings.openingFile.parent_path(), ignored);
  constexpr mode_t kOpeningFileMode = 0644;
  // The file holds insert commands, so loading it puts each rule back at the head of the chain.
  ReplaceFileAtomically(settings.openingFile, json{{"nftables", commands}}.dump(2) + "\n", kOpeningFileMode);
}

// Enabled state and the inner port are ignored, so an existing disabled rule matches a request to
// add the same mapping.
bool SameMapping(const PortMappingProperties& a, const PortMappingProperties& b) {
  return a.name == b.name && a.ipProtocol == b.ipProtocol && a.externalPort == b.externalPort;
}

class NftPortMapping final : public PortMapping {
 public:
  NftPortMapping(NftSettings settings, std::string interface, uint64_t handle,
                 std::optional<PortMappingProperties> mapping)
      : settings_(std::move(settings)), interface_(std::move(interface)), handle_(handle), mapping_(std::move(mapping)) {}

  std::optional<PortMappingProperties> Properties() override { return mapping_; }

  bool Enable() override {
    // A rule read back in a form this backend does not write cannot be rebuilt, so it is never
    // enabled.
    if (!mapping_) return false;
    if (mapping_->enabled) return true;
    PortMappingProperties enabled = *mapping_;
    enabled.enabled = true;
    // replace rewrites the rule at handle_ in place, keeping its position at the head of the
    // chain.
    const json command = {{"replace", {{"rule", RuleObject(interface_, enabled, handle_)}}}};
    if (!RunNftCommands(settings_.program, json::array({command}), false)) return false;
    // The cached properties change only after nft succeeded, so a failed call leaves the object as
    // it was.
    mapping_ = enabled;
    SaveOpening(settings_);
    return true;
  }

  // The rule goes; the table and chain are the administrator's and stay.
  bool Delete() override {
    const json rule = {{"family", kNftFamily}, {"table", kNftTable}, {"chain", kNftChain}, {"handle", handle_}};
    // Deleting by handle needs no properties, so foreign rules on this interface can be removed
    // too.
    if (!RunNftCommands(settings_.program, json::array({{{"delete", {{"rule", rule}}}}}), false)) return false;
    SaveOpening(settings_);
    return true;
  }

 private:
  NftSettings settings_;
  std::string interface_;
  uint64_t handle_;
  std::optional<PortMappingProperties> mapping_;
};

class NftSharingConfiguration final : public SharingConfiguration {
 public:
  NftSharingConfiguration(NftSettings settings, std::string interface)
      : settings_(std::move(settings)), interface_(std::move(interface)) {}

  // Adding a mapping the connection already has gives the existing one, so
  // installing twice leaves one rule.
  std::unique_ptr<PortMapping> AddPortMapping(const PortMappingProperties& properties) override {
    // A filter rule opens a port of this computer; it cannot forward one
    // port to another or to another computer.
    if (ProtocolName(properties.ipProtocol) == nullptr || properties.externalPort == 0 ||
        properties.internalPort != properties.externalPort || !properties.targetName.empty()) {
      return nullptr;
    }
    // If the rules cannot be listed, the duplicate check is skipped and the insert is tried
    // anyway.
    if (std::optional<std::vector<std::unique_ptr<PortMapping>>> existing = PortMappings()) {
      for (std::unique_ptr<PortMapping>& mapping : *existing) {
        const std::optional<PortMappingProperties> have = mapping->Properties();
        if (have && SameMapping(*have, properties)) return std::move(mapping);
      }
    }
    PortMappingProperties added = properties;
    // The new rule starts with continue and takes effect only once Enable replaces it.
    added.enabled = false;
    // At the head of the chain, before the rules that drop what they do
    // not allow.
    const json commands = json::array({{{"insert", {{"rule", RuleObject(interface_, added, std::nullopt)}}}}});
    const std::optional<json> echoed = RunNftCommands(settings_.program, commands, true);
    // Success is judged by the echoed insert's handle; a batch that ran but echoed no handle still
    // gives nullptr.
    if (!echoed || !echoed->contains("nftables")) return nullptr;
    for (const json& item : (*echoed)["nftables"]) {
      const json* rule = item.contains("insert") && item["insert"].contains("rule") ? &item["insert"]["rule"] : nullptr;
      if (rule != nullptr && rule->contains("handle") && (*rule)["handle"].is_number_unsigned()) {
        return std::make_unique<NftPortMapping>(settings_, interface_, (*rule)["handle"].get<uint64_t>(), added);
      }
    }
    return nullptr;
  }

  std::optional<std::vector<std::unique_ptr<PortMapping>>> PortMappings() override {
    std::optional<std::vector<ListedRule>> rules = ListRules(settings_.program);
    if (!rules) return std::nullopt;
    std::vector<std::unique_ptr<PortMapping>> mappings;
    for (ListedRule& rule : *rules) {
      // The chain is shared by every connection's configuration, so rules of other interfaces are
      // dropped here.
      if (rule.interface != interface_) continue;
      mappings.push_back(std::make_unique<NftPortMapping>(settings_, interface_, rule.handle, std::move(rule.mapping)));
    }
    return mappings;
  }

 private:
  NftSettings settings_;
  std::string interface_;
};

class NftSharingManager final : public SharingManager {
 public:
  explicit NftSharingManager(NftSettings settings) : settings_(std::move(settings)) {}

  std::optional<std::vector<std::unique_ptr<NetConnection>>> EveryConnection() override {
    return ListNetConnections(settings_.netClassDir);
  }

  std::unique_ptr<SharingConfiguration> ConfigurationFor(NetConnection& connection) override {
    const std::optional<ConnectionProperties> properties = connection.Properties();
    // A connection without a name could not be matched by iifname, so it gets no configuration.
    if (!properties || properties->name.empty()) return nullptr;
    return std::make_unique<NftSharingConfiguration>(settings_, properties->name);
  }

  std::optional<SystemVersion> Version() override { return KernelVersion(); }
  std::string Name() const override { return "nftables (inet filter input chain)"; }

 private:
  NftSettings settings_;
};

}  // namespace

NftSettings NftSettings::FromEnvironment() {
  NftSettings settings;
  fs::path program = "/usr/sbin/nft";
  // /sbin/nft is chosen only when /usr/sbin/nft is not executable and it is; the environment
  // variable still overrides either.
  if (::access(program.c_str(), X_OK) != 0 && ::access("/sbin/nft", X_OK) == 0) program = "/sbin/nft";
  settings.program = EnvironmentPath(kNftProgramVariable, program);
  settings.netClassDir = EnvironmentPath(kNetClassDirVariable, kDefaultNetClassDir);
  settings.openingFile = EnvironmentPath(kNftOpeningFileVariable, kDefaultNftOpeningFile);
  return settings;
}

std::unique_ptr<SharingManager> MakeNftSharingManager(const NftSettings& settings) {
  // The same listing ListRules runs serves as the probe, failing when nft is missing, cannot read
  // the ruleset, or the chain does not exist.
  const std::optional<ChildResult> probe = RunNft(settings.program, {"-j", "list", "chain", kNftFamily, kNftTable, kNftChain});
  if (!probe || probe->exitCode != 0) return nullptr;
  return std::make_unique<NftSharingManager>(settings);
}

}  // namespace vexaport::installer
