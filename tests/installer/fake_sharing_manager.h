// A firewall double: connections with media types, each with a sharing
// configuration holding port mappings, all kept in one state the test owns
// and looks at.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/sharing_manager.h"

namespace vexaport::installer::testing {

// One mapping in the fake state. Its id is unique across the whole FakeFirewall because AddMapping
// and AddPortMapping both draw it from nextId.
struct FakeMapping {
  int id = 0;
  PortMappingProperties properties;
  bool readable = true;  // false: Properties() fails
};

// One network connection. Its flags make single calls fail, and addCalls counts every
// AddPortMapping attempt, including those that return nothing.
struct FakeConnection {
  FakeConnection(std::string connectionName, MediaType type) : name(std::move(connectionName)), mediaType(type) {}

  std::string name;
  MediaType mediaType = MediaType::Lan;
  bool hasProperties = true;
  bool hasConfiguration = true;
  bool addGivesNothing = false;  // AddPortMapping records the add but returns no mapping
  bool mappingsFail = false;     // PortMappings() fails
  std::vector<FakeMapping> mappings;
  int addCalls = 0;
};

// The whole fake state, owned by the test. The wrappers below hold references into connections, so
// that vector must keep its size while they live. Version() returns version as stored, so nullopt
// stands for an unreadable version.
struct FakeFirewall {
  std::vector<FakeConnection> connections;
  std::optional<SystemVersion> version = SystemVersion{5, 1};
  bool connectionsFail = false;
  int nextId = 1;

  // The name must be present in connections, because the search result is dereferenced directly.
  FakeConnection& Connection(const std::string& name) {
    return *std::find_if(connections.begin(), connections.end(),
                         [&](const FakeConnection& c) { return c.name == name; });
  }
  void AddMapping(const std::string& connection, PortMappingProperties properties, bool readable = true) {
    Connection(connection).mappings.push_back({nextId++, std::move(properties), readable});
  }
};

// Refers to its mapping only by connection and id and looks it up again on each call, so a
// deletion made through any other wrapper is seen here. Enable still succeeds on an unreadable
// mapping, because it only checks that the id exists.
class FakePortMapping final : public PortMapping {
 public:
  FakePortMapping(FakeConnection& connection, int id) : connection_(connection), id_(id) {}
  std::optional<PortMappingProperties> Properties() override {
    FakeMapping* mapping = Find();
    if (mapping == nullptr || !mapping->readable) return std::nullopt;
    return mapping->properties;
  }
  bool Enable() override {
    FakeMapping* mapping = Find();
    if (mapping == nullptr) return false;
    mapping->properties.enabled = true;
    return true;
  }
  // Returns true only when a mapping with this id was present and erased; a second Delete finds
  // nothing and returns false.
  bool Delete() override {
    auto& all = connection_.mappings;
    const auto before = all.size();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const FakeMapping& m) { return m.id == id_; }), all.end());
    return all.size() != before;
  }

 private:
  FakeMapping* Find() {
    for (FakeMapping& m : connection_.mappings) {
      if (m.id == id_) return &m;
    }
    return nullptr;
  }
  FakeConnection& connection_;
  int id_;
};

class FakeSharingConfiguration final : public SharingConfiguration {
 public:
  FakeSharingConfiguration(FakeFirewall& firewall, FakeConnection& connection)
      : firewall_(firewall), connection_(connection) {}
  // addCalls rises before the addGivesNothing check, so a test can tell an attempt that returned
  // nothing from no attempt at all.
  std::unique_ptr<PortMapping> AddPortMapping(const PortMappingProperties& properties) override {
    ++connection_.addCalls;
    if (connection_.addGivesNothing) return nullptr;
    const int id = firewall_.nextId++;
    connection_.mappings.push_back({id, properties, true});
    return std::make_unique<FakePortMapping>(connection_, id);
  }
  // Wrappers are made from the list as it stands now, so mappings added after this call are not in
  // the returned list.
  std::optional<std::vector<std::unique_ptr<PortMapping>>> PortMappings() override {
    if (connection_.mappingsFail) return std::nullopt;
    std::vector<std::unique_ptr<PortMapping>> list;
    for (const FakeMapping& m : connection_.mappings) list.push_back(std::make_unique<FakePortMapping>(connection_, m.id));
    return list;
  }

 private:
  FakeFirewall& firewall_;
  FakeConnection& connection_;
};

class FakeNetConnection final : public NetConnection {
 public:
  explicit FakeNetConnection(FakeConnection& fake) : connection(fake) {}
  std::optional<ConnectionProperties> Properties() override {
    if (!connection.hasProperties) return std::nullopt;
    return ConnectionProperties{connection.name, connection.mediaType};
  }
  FakeConnection& connection;
};

class FakeSharingManager final : public SharingManager {
 public:
  explicit FakeSharingManager(FakeFirewall& firewall) : firewall_(firewall) {}
  std::optional<std::vector<std::unique_ptr<NetConnection>>> EveryConnection() override {
    if (firewall_.connectionsFail) return std::nullopt;
    std::vector<std::unique_ptr<NetConnection>> list;
    for (FakeConnection& c : firewall_.connections) list.push_back(std::make_unique<FakeNetConnection>(c));
    return list;
  }
  // Only connections produced by EveryConnection may be passed in, because the static_cast assumes
  // a FakeNetConnection.
  std::unique_ptr<SharingConfiguration> ConfigurationFor(NetConnection& connection) override {
    FakeConnection& fake = static_cast<FakeNetConnection&>(connection).connection;
    if (!fake.hasConfiguration) return nullptr;
    return std::make_unique<FakeSharingConfiguration>(firewall_, fake);
  }
  std::optional<SystemVersion> Version() override { return firewall_.version; }
  // This name is what the log shows as "Detected the fake firewall ...".
  std::string Name() const override { return "the fake firewall"; }

 private:
  FakeFirewall& firewall_;
};

}  // namespace vexaport::installer::testing
