// The command line's messages for every way an install, delete, start or
// stop can end, against a scripted service manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/service_control.h"
#include "server/service_manager.h"

namespace vexaport {
namespace {

// Answers every operation with the outcome it was given and remembers what
// it was asked.
class ScriptedManager : public ServiceManager {
 public:
  // A nonzero value makes Connect fail with that code. The other operations all return the shared
  // outcome.
  uint32_t connectError = 0;
  ServiceOutcome outcome;
  // Logs "connect", "create", and "delete", "start" or "stop" followed by the service name, in
  // call order.
  std::vector<std::string> calls;
  // A copy of the last definition passed to Create, so tests can inspect each field.
  ServiceDefinition created;

  uint32_t Connect() override {
    calls.push_back("connect");
    return connectError;
  }
  ServiceOutcome Create(const ServiceDefinition& service) override {
    calls.push_back("create");
    created = service;
    return outcome;
  }
  ServiceOutcome Delete(std::string_view name) override { return Called("delete", name); }
  ServiceOutcome Start(std::string_view name) override { return Called("start", name); }
  ServiceOutcome Stop(std::string_view name) override { return Called("stop", name); }

 private:
  ServiceOutcome Called(const std::string& what, std::string_view name) {
    calls.push_back(what + " " + std::string(name));
    return outcome;
  }
};

// The path source reports error 0x2 when path is nullopt and otherwise returns the fixed default,
// so no real executable is looked up.
std::string Execute(std::vector<std::string_view> args, ScriptedManager& manager,
                std::optional<std::string> path = "/opt/vexaport/bin/TeamsteadVexaportServer") {
  const ExecutablePathSource source = [&](uint32_t* error) {
    if (!path) *error = 0x2;
    return path;
  };
  return ExecuteServiceCommand(ParseServiceCommand(args), manager, source);
}

// A connect error is printed as eight hex digits (5 becomes 0x00000005) for install and delete.
// Delete reuses the install wording, while start and stop print no code. Extra arguments after -d
// or -k are ignored.
TEST(ServiceCommandLineTest, MessagesForEveryOutcome) {
  const std::string name = kServiceName;
  struct Case {
    const char* label;
    std::vector<std::string_view> args;
    uint32_t connectError;
    ServiceOutcome outcome;
    std::string text;
  };
  const ServiceOutcome ok = ServiceOutcome::Ok();
  const ServiceOutcome notFound = ServiceOutcome::NotFound();
  const ServiceOutcome failed = ServiceOutcome::Fail(0x431);
  const std::vector<Case> cases = {
      {"install, no manager", {"-i"}, 5, ok, "ERROR: Unable to install service, cannot get handle to SCM. (0x00000005)\n"},
      {"install fails", {"-i"}, 0, failed, "ERROR: Unable to install service, CreateService() failed. (0x00000431)\n"},
      {"install", {"-i"}, 0, ok, "Successfully installed " + name + " service.\n"},
      {"delete, no manager", {"-d"}, 3, ok, "ERROR: Unable to install service, cannot get handle to SCM. (0x00000003)\n"},
      {"delete, no service", {"-d"}, 0, notFound, "ERROR: Cannot find service in SCM database. (0x00000424)\n"},
      {"delete fails", {"-d"}, 0, failed, "ERROR: Unable to delete service, DeleteService() failed. (0x00000431)\n"},
      {"delete", {"-d", "-x", "y"}, 0, ok, "Successfully deleted " + name + " service.\n"},
      {"start, no manager", {"-s"}, 5, ok, "ERROR: Unable to get handle to SCM.\n"},
      {"start, no service", {"-s"}, 0, notFound, "ERROR: Unable to get handle to service. Is it installed?\n"},
      {"start fails", {"-s"}, 0, ServiceOutcome::Fail(0x41D), "ERROR: Unable to start service (error 0x0000041D).\n"},
      {"start", {"-s"}, 0, ok, "Service started successfully.\n"},
      {"stop, no manager", {"-k"}, 5, ok, "ERROR: Unable to get handle to SCM.\n"},
      {"stop, no service", {"-k"}, 0, notFound, "ERROR: Unable to get handle to service. Is it installed?\n"},
      {"stop fails", {"-k"}, 0, ServiceOutcome::Fail(0x426), "ERROR: Unable to stop service (error 0x00000426).\n"},
      {"stop", {"-k", "now"}, 0, ok, "Service stopped successfully.\n"},
  };
  for (const Case& c : cases) {
    ScriptedManager manager;
    manager.connectError = c.connectError;
    manager.outcome = c.outcome;
    EXPECT_EQ(Execute(c.args, manager), c.text) << c.label;
    // Nothing is asked of a manager that could not be reached.
    if (c.connectError != 0) {
      EXPECT_EQ(manager.calls, std::vector<std::string>{"connect"}) << c.label;
    }
  }
}

// The password is passed through with its space intact, and -autostart maps to kStartAutomatic.
TEST(ServiceCommandLineTest, InstallHandsTheManagerTheWholeDefinition) {
  ScriptedManager manager;
  ASSERT_EQ(Execute({"-i", "LAB\\ops", "pass word", "-autostart"}, manager),
            std::string("Successfully installed ") + kServiceName + " service.\n");
  EXPECT_EQ(manager.created.name, kServiceName);
  EXPECT_EQ(manager.created.displayName, kServiceName);
  EXPECT_EQ(manager.created.binaryPath, "/opt/vexaport/bin/TeamsteadVexaportServer");
  EXPECT_EQ(manager.created.account, "LAB\\ops");
  EXPECT_EQ(manager.created.password, "pass word");
  EXPECT_EQ(manager.created.startType, kStartAutomatic);

  ScriptedManager defaults;
  Execute({"-i"}, defaults);
  EXPECT_EQ(defaults.created.account, "NT AUTHORITY\\LocalService");
  EXPECT_EQ(defaults.created.password, "");
  EXPECT_EQ(defaults.created.startType, kStartOnDemand);
}

// The manager is connected before the path is looked up, so the log holds "connect" but no
// "create" when the path is unknown.
TEST(ServiceCommandLineTest, AnUnknownExecutablePathStopsTheInstall) {
  ScriptedManager manager;
  EXPECT_EQ(Execute({"-i"}, manager, std::nullopt),
            "ERROR: Unable to install service, cannot determine executable path. (0x00000002)\n");
  EXPECT_EQ(manager.calls, std::vector<std::string>{"connect"});
}

// Compared with the canonical /proc/self/exe, so the returned path is fully resolved.
TEST(ServiceCommandLineTest, TheRunningExecutableIsThisTestProgram) {
  uint32_t error = 0;
  const std::optional<std::string> path = RunningExecutablePath(&error);
  ASSERT_TRUE(path.has_value()) << error;
  EXPECT_EQ(std::filesystem::path(*path), std::filesystem::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace vexaport
