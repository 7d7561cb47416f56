// The systemd service manager against a scripted systemctl: the unit files
// it writes and the systemctl commands it runs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/service_control.h"
#include "server/service_manager_systemd.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// Unit file name the tests expect everywhere: the file Create writes in the units folder, and the
// last argument of every enable, disable, start, stop, is-active and show call.
const std::string kUnit = "veltrane-teamstead-vexaport-daemon.service";

// Each test gets a fresh units folder, an empty call log and no scripted results, so tests share
// no state.
class SystemdManagerTest : public ::testing::Test {
 protected:
  // systemctl as scripted: the result for a verb, exit status 0 otherwise.
  ProgramResult Systemctl(const std::vector<std::string>& args) {
    // Joins the arguments with single spaces, so a recorded call reads like "enable " + kUnit and
    // can be compared as one string.
    std::string call;
    for (const std::string& arg : args) call += (call.empty() ? "" : " ") + arg;
    calls_.push_back(call);
    // The script is looked up by the first argument alone, so one entry such as "is-active"
    // answers every is-active call whatever its flags. Unscripted verbs succeed with exit status 0
    // and no output. Assumes at least one argument.
    const auto scripted = results_.find(args.front());
    return scripted != results_.end() ? scripted->second : ProgramResult{0, 0, ""};
  }

  // The binary path holds a space, '%', '$' and a double quote, so the ExecStart check shows how
  // each is escaped. The password "secret" is there so a test can check it never reaches the unit.
  // The start type defaults to on demand.
  ServiceDefinition Service(const std::string& account, uint32_t startType = kStartOnDemand) const {
    return {kServiceName, kServiceName, "/opt/vexa port/bin/Server%i$HOME\"x", account, "secret", startType};
  }

  TempDir units_;
  std::vector<std::string> calls_;
  std::map<std::string, ProgramResult> results_;
  // Declared last because members are initialised in declaration order, and this initialiser reads
  // units_ and captures this for the runner. Every systemctl call the manager makes goes through
  // Systemctl.
  SystemdServiceManager manager_{units_.path(), [this](const std::vector<std::string>& args) { return Systemctl(args); }};
};

TEST_F(SystemdManagerTest, InstallWritesANotifyUnitAndReloads) {
  ASSERT_EQ(manager_.Connect(), 0u);
  ASSERT_EQ(manager_.Create(Service(kDefaultServiceAccount)).step, ServiceStep::Done);
  // Traced from the path "/opt/vexa port/bin/Server%i$HOME\"x": the whole path is quoted, '%'
  // becomes "%%", '$' becomes "$$" and the quote becomes \", giving the ExecStart line below.
  const std::string text = ReadFile(units_ / kUnit);
  for (const char* line : {"Description=Veltrane Teamstead Vexaport Daemon\n", "Type=notify\n",
                           "ExecStart=\"/opt/vexa port/bin/Server%%i$$HOME\\\"x\"\n", "DynamicUser=yes\n",
                           "StateDirectory=vexaport\n", "LogsDirectory=vexaport\n",
                           "Environment=VEXAPORT_SETTINGS_DIR=/var/lib/vexaport/settings\n",
                           "Documentation=man:TeamsteadVexaportServer(8)\n", "ProtectSystem=strict\n",
                           "CapabilityBoundingSet=\n", "LimitNOFILE=8192\n", "WantedBy=multi-user.target\n"}) {
    // Each expected line carries its newline, so a longer line with the same prefix does not
    // match. On failure the whole unit is printed.
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
  // Each variable once: a second assignment would silently win.
  EXPECT_EQ(text.find("VEXAPORT_SETTINGS_DIR"), text.rfind("VEXAPORT_SETTINGS_DIR")) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << "no password in the unit";
  // With an on-demand start type, Create only reloads systemd and makes no enable call.
  EXPECT_EQ(calls_, std::vector<std::string>{"daemon-reload"}) << "on demand: not enabled";

  calls_.clear();
  // A second Create for the same service fails with kErrorServiceExists before any systemctl call.
  EXPECT_EQ(manager_.Create(Service(kDefaultServiceAccount)).error, kErrorServiceExists);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SystemdManagerTest, AccountsMapToUnitUsers) {
  struct Case {
    const char* account;
    const char* present;  // a line the unit has
    const char* absent;   // a line it must not have
  };
  // Account names match without regard to case, and a domain prefix is dropped before the name is
  // used, so "SOMEDOMAIN\\root" gives User=root. "\nUser=" is searched with its newline so that
  // "DynamicUser=" does not count as a User line.
  const std::vector<Case> cases = {
      {"nt authority\\networkservice", "DynamicUser=yes\n", "\nUser="},
      {"LocalSystem", "StateDirectory=vexaport\n", "\nUser="},
      {"NT AUTHORITY\\SYSTEM", "StateDirectory=vexaport\n", "DynamicUser="},
      {"root", "User=root\n", "DynamicUser="},
      {"SOMEDOMAIN\\root", "User=root\n", "DynamicUser="},
  };
  for (const Case& c : cases) {
    uint32_t error = 0;
    const std::optional<std::string> text = UnitFileText(Service(c.account), &error);
    ASSERT_TRUE(text.has_value()) << c.account;
    EXPECT_NE(text->find(c.present), std::string::npos) << c.account;
    EXPECT_EQ(text->find(c.absent), std::string::npos) << c.account;
  }
  // Unknown users, a name with an embedded newline that would add a directive, an empty name and a
  // domain with no name are all refused. The file check after each Create shows that nothing is
  // left on disk.
  for (const char* account : {"no-such-user-vexaport", "root\nExecStartPre=/bin/false", "", "LAB\\"}) {
    uint32_t error = 0;
    EXPECT_FALSE(UnitFileText(Service(account), &error).has_value()) << account;
    EXPECT_EQ(error, kErrorInvalidServiceAccount) << account;
    EXPECT_EQ(manager_.Create(Service(account)).error, kErrorInvalidServiceAccount);
    EXPECT_FALSE(fs::exists(units_ / kUnit));
  }
  // A newline in the binary path is refused with kErrorBadPathname, not written into ExecStart.
  ServiceDefinition badPath = Service("root");
  badPath.binaryPath = "/opt/x\n[Service]";
  uint32_t error = 0;
  EXPECT_FALSE(UnitFileText(badPath, &error).has_value());
  EXPECT_EQ(error, kErrorBadPathname);
}

TEST_F(SystemdManagerTest, AutomaticStartEnablesAndAFailedEnableUndoesTheInstall) {
  ASSERT_EQ(manager_.Create(Service("root", kStartAutomatic)).step, ServiceStep::Done);
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "enable " + kUnit}));
  // Deleted so that the next Create does not fail with kErrorServiceExists.
  ASSERT_EQ(manager_.Delete(kServiceName).step, ServiceStep::Done);

  calls_.clear();
  // An exit status of 4 from enable maps to kErrorAccessDenied. Create then removes the unit file
  // and reloads again, which is the third call expected below.
  results_["enable"] = ProgramResult{0, 4, ""};
  EXPECT_EQ(manager_.Create(Service("root", kStartAutomatic)).error, kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(units_ / kUnit));
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "enable " + kUnit, "daemon-reload"}));
}

TEST_F(SystemdManagerTest, DeleteDisablesRemovesAndReloads) {
  // Delete of a service that was never created reports ServiceNotFound.
  EXPECT_EQ(manager_.Delete(kServiceName).step, ServiceStep::ServiceNotFound);
  ASSERT_EQ(manager_.Create(Service("root")).step, ServiceStep::Done);
  calls_.clear();
  ASSERT_EQ(manager_.Delete(kServiceName).step, ServiceStep::Done);
  EXPECT_FALSE(fs::exists(units_ / kUnit));
  EXPECT_EQ(calls_, (std::vector<std::string>{"disable " + kUnit, "daemon-reload"}));
}

TEST_F(SystemdManagerTest, StartAndStopFollowTheUnitsState) {
  EXPECT_EQ(manager_.Start(kServiceName).step, ServiceStep::ServiceNotFound);
  // Stop checks the unit's state first, so is-active is scripted as "not running" (3). Stop on a
  // missing service still reports ServiceNotFound.
  results_["is-active"] = ProgramResult{0, 3, ""};
  EXPECT_EQ(manager_.Stop(kServiceName).step, ServiceStep::ServiceNotFound);
  ASSERT_EQ(manager_.Create(Service("root")).step, ServiceStep::Done);

  struct Case {
    const char* label;
    int active;       // exit status of is-active
    int verb;         // exit status of start or stop
    std::string shown;  // ExecMainStatus
    bool start;
    ServiceOutcome expected;
    std::vector<std::string> calls;
  };
  // Exit status 0 from is-active means running and 3 means stopped. When start fails with status
  // 1, ExecMainStatus is read: "1\n" becomes Fail(1), and "0\n" has no code, so it becomes
  // kErrorProcessAborted. Status 4 maps to access denied. A stop that exits with 1 maps to a
  // timeout.
  const std::vector<Case> cases = {
      {"start", 3, 0, "", true, ServiceOutcome::Ok(), {"is-active --quiet " + kUnit, "start " + kUnit}},
      {"start while running", 0, 0, "", true, ServiceOutcome::Fail(kErrorServiceAlreadyRunning),
       {"is-active --quiet " + kUnit}},
      {"failed start with the service's code", 3, 1, "1\n", true, ServiceOutcome::Fail(1),
       {"is-active --quiet " + kUnit, "start " + kUnit, "show --property=ExecMainStatus --value " + kUnit}},
      {"failed start without a code", 3, 1, "0\n", true, ServiceOutcome::Fail(kErrorProcessAborted),
       {"is-active --quiet " + kUnit, "start " + kUnit, "show --property=ExecMainStatus --value " + kUnit}},
      {"start refused", 3, 4, "", true, ServiceOutcome::Fail(kErrorAccessDenied),
       {"is-active --quiet " + kUnit, "start " + kUnit}},
      {"stop", 0, 0, "", false, ServiceOutcome::Ok(), {"is-active --quiet " + kUnit, "stop " + kUnit}},
      {"stop while stopped", 3, 0, "", false, ServiceOutcome::Fail(kErrorServiceNotActive),
       {"is-active --quiet " + kUnit}},
      {"stop times out", 0, 1, "", false, ServiceOutcome::Fail(kErrorServiceRequestTimeout),
       {"is-active --quiet " + kUnit, "stop " + kUnit}},
  };
  // The script map and the created unit carry over between cases, so each case rewrites all three
  // entries it relies on.
  for (const Case& c : cases) {
    calls_.clear();
    results_["is-active"] = ProgramResult{0, c.active, ""};
    results_[c.start ? "start" : "stop"] = ProgramResult{0, c.verb, ""};
    results_["show"] = ProgramResult{0, 0, c.shown};
    const ServiceOutcome got = c.start ? manager_.Start(kServiceName) : manager_.Stop(kServiceName);
    EXPECT_EQ(got.step, c.expected.step) << c.label;
    EXPECT_EQ(got.error, c.expected.error) << c.label;
    EXPECT_EQ(calls_, c.calls) << c.label;
  }
}

TEST_F(SystemdManagerTest, TheServiceJoinsTheRouterGroupWhereThereIsOne) {
  uint32_t error = 0;
  // Only the third argument differs: with true the unit gets "SupplementaryGroups=vexaport", and
  // with false it has no such line at all.
  const std::optional<std::string> with = UnitFileText(Service(kDefaultServiceAccount), &error, true);
  const std::optional<std::string> without = UnitFileText(Service(kDefaultServiceAccount), &error, false);
  ASSERT_TRUE(with && without);
  EXPECT_NE(with->find("\nSupplementaryGroups=vexaport\n"), std::string::npos) << *with;
  EXPECT_EQ(without->find("SupplementaryGroups"), std::string::npos) << *without;
}

// The package's own unit, under a folder of its own, with deb-systemd-helper
// and deb-systemd-invoke scripted beside systemctl.
class PackagedUnitTest : public SystemdManagerTest {
 protected:
  // Runs before each test body, so the packaged unit exists before Manager builds a manager that
  // looks for it.
  void SetUp() override { testing::WriteFile(packaged_.path() / kUnit, "[Service]\n"); }
  // Helper calls are logged and scripted by the program's file name plus all its arguments, so a
  // script entry must match the whole call string, unlike Systemctl's lookup by verb. Both runners
  // write to the same log, so the order across them can be checked.
  SystemdServiceManager Manager(bool maintainerScript) {
    PackagedUnitOptions options;
    options.packagedFolder = packaged_.path();
    options.maintainerScript = maintainerScript;
    options.helperRunner = [this](const std::vector<std::string>& argv) {
      std::string call = fs::path(argv.front()).filename().string();
      for (std::size_t i = 1; i < argv.size(); ++i) call += " " + argv[i];
      calls_.push_back(call);
      const auto scripted = results_.find(call);
      return scripted != results_.end() ? scripted->second : ProgramResult{0, 0, ""};
    };
    return SystemdServiceManager(units_.path(), [this](const std::vector<std::string>& args) { return Systemctl(args); },
                                 options);
  }
  TempDir packaged_;
};

TEST_F(PackagedUnitTest, InstallUsesThePackagedUnitInsteadOfWritingOne) {
  SystemdServiceManager manager = Manager(false);
  ASSERT_EQ(manager.Create(Service(kDefaultServiceAccount, kStartAutomatic)).step, ServiceStep::Done);
  // With the default account the packaged unit is used as it is: no file is written in the units
  // folder, and only reload and enable run.
  EXPECT_FALSE(fs::exists(units_ / kUnit)) << "no second unit";
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "enable " + kUnit}));
  // Another account needs a unit of its own, which overrides the package's.
  calls_.clear();
  // A different account writes its own unit in the units folder. Deleting it then leaves the
  // packaged unit in place, so the next Delete still finds a service.
  ASSERT_EQ(manager.Create(Service("root")).step, ServiceStep::Done);
  EXPECT_TRUE(fs::exists(units_ / kUnit));
  ASSERT_EQ(manager.Delete(kServiceName).step, ServiceStep::Done);
  // Deleting the packaged service disables it and leaves the package's file.
  calls_.clear();
  ASSERT_EQ(manager.Delete(kServiceName).step, ServiceStep::Done);
  // Deleting the packaged service only disables it; there is no reload and no file is removed.
  EXPECT_EQ(calls_, (std::vector<std::string>{"disable " + kUnit}));
  EXPECT_TRUE(fs::exists(packaged_.path() / kUnit));
}

TEST_F(PackagedUnitTest, InAMaintainerScriptTheDebianHelpersDecide) {
  SystemdServiceManager manager = Manager(true);
  ASSERT_EQ(manager.Create(Service(kDefaultServiceAccount, kStartAutomatic)).step, ServiceStep::Done);
  EXPECT_EQ(calls_, (std::vector<std::string>{"daemon-reload", "deb-systemd-helper unmask " + kUnit,
                                              "deb-systemd-helper --quiet was-enabled " + kUnit,
                                              "deb-systemd-helper enable " + kUnit}));
  // An administrator's "disable" is kept.
  calls_.clear();
  // When was-enabled exits with 1, the helper's update-state replaces enable as the last call.
  results_["deb-systemd-helper --quiet was-enabled " + kUnit] = ProgramResult{0, 1, ""};
  ASSERT_EQ(manager.Create(Service(kDefaultServiceAccount, kStartAutomatic)).step, ServiceStep::Done);
  EXPECT_EQ(calls_.back(), "deb-systemd-helper update-state " + kUnit);

  // policy-rc.d forbids the start: deb-systemd-invoke succeeds, the unit
  // stays inactive, and the start says it did not happen.
  calls_.clear();
  // is-active reports "stopped" both before and after deb-systemd-invoke start. That start exits
  // with 0, yet the second check leads Start to report kErrorServiceDisabled.
  results_["is-active"] = ProgramResult{0, 3, ""};
  const ServiceOutcome refused = manager.Start(kServiceName);
  EXPECT_EQ(refused.error, kErrorServiceDisabled);
  EXPECT_EQ(calls_, (std::vector<std::string>{"is-active --quiet " + kUnit, "deb-systemd-invoke start " + kUnit,
                                              "is-active --quiet " + kUnit}));
  // The package's scripts mask and purge its enablement on removal.
  calls_.clear();
  EXPECT_EQ(manager.Delete(kServiceName).step, ServiceStep::Done);
  // In maintainer-script mode, Delete runs no systemctl or helper command.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SystemdManagerTest, AMissingSystemctlIsReported) {
  ASSERT_EQ(manager_.Create(Service("root")).step, ServiceStep::Done);
  // The first field carries ENOENT, meaning systemctl could not be run. Both is-active and start
  // are scripted because Start calls is-active first. The result is kErrorFileNotFound.
  results_["is-active"] = ProgramResult{ENOENT, -1, ""};
  results_["start"] = ProgramResult{ENOENT, -1, ""};
  EXPECT_EQ(manager_.Start(kServiceName).error, kErrorFileNotFound);
}

}  // namespace
}  // namespace vexaport
