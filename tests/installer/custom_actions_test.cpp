/*
 * Runs the installer's install and uninstall custom actions against the InstallerTest fixture and
 * checks their effects. These include settings written and removed, directory modes, udev rule
 * files, USB device nodes, firewall mappings, the server program calls recorded in the calls file,
 * and the log text. Both server mode (data starting with 1) and client mode (2) are covered, along
 * with bad data, an unusable directory and a missing or slow server program. ExpectInOrder checks
 * the order of the steps against the log.
 */
#include "installer/custom_actions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>

#include "installer/driver_package.h"
#include "tests/installer/installer_fixture.h"

namespace vexaport::installer::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each part appears in `text`, each after the one before.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  // Each search starts after the end of the previous match, so a repeated part must occur again. A
  // failed ASSERT returns only from this helper, and the test goes on.
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    at = found + part.size();
  }
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // If stat fails, the zeroed struct gives 0. The 07777 mask keeps only the permission, setuid,
  // setgid and sticky bits.
  return info.st_mode & 07777;
}

// In server mode with an absolute D, the installer removes the stored client settings and writes
// server paths under D. It opens ConvertedFrameStore as 02775 (setgid, group-writable) and
// installs the rules. It then runs the server program with -i and then -s, and maps the firewall
// port on the LAN connection.
TEST_F(InstallerTest, ServerModeDoesEveryStepInOrder) {
  StoreClientSettings();
  firewall.connections = {{"eth0", MediaType::Lan}};

  EXPECT_EQ(Install("1,A=svc,P=pa ss,S=1,D=" + Dir()), kInstallSuccess);

  EXPECT_FALSE(ClientSettingsExist());
  const auto settings = ServerSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["FrameDirectory"], Dir() + "Server/FrameStore");
  EXPECT_EQ((*settings)["ConvertedFrameDirectory"], Dir() + "Server/ConvertedFrameStore");
  EXPECT_EQ((*settings)["ConverterProgram"], Dir() + "Server/StillPress");
  EXPECT_EQ(ModeOf(installDir / "Server" / "ConvertedFrameStore"), 02775u);
  EXPECT_EQ(ReadFile(InstalledDriverPackagePath(temp / "rules.d")), kTestRules);
  EXPECT_EQ(Calls(), "call [-i] [svc] [pa ss] [-autostart]\ncall [-s]\n");
  EXPECT_EQ(firewall.Connection("eth0").mappings.size(), 1u);

  const std::string program = Dir() + "Server/TeamsteadVexaportServer";
  const std::string text = log.Text();
  // The log shows the password only as eight asterisks, in both the found-token line and the
  // command lines. The program still receives pa ss as one argument.
  const std::vector<std::string> inOrder = {
      "VPCSINSTALL: Found service password: ********\n",
      "VPCSINSTALL: Adding settings in [",
      "VPCSINSTALL: Service install executable [" + program + "], args [ -i svc ******** -autostart]\n",
      "VPCSINSTALL: Installing service ...\n",
      "VPCSINSTALL: Executing command " + program + "  -i svc ******** -autostart.\n",
      "VPCSINSTALL: Command successfully executed. (PID was ",
      "VPCSINSTALL: Server program: server says -i\n",
      "VPCSINSTALL: Installed udev rules.\n",
      "VPCSINSTALL: Starting service ...\n",
      "VPCSINSTALL: Executing command " + program + "  -s.\n",
      "VPCSINSTALL: Changing firewall (firewalld, ufw or nftables) settings ...\n",
      "VPCSINSTALL: Added firewall port mapping to connection.\n",
  };
  ExpectInOrder(text, inOrder);
  // The password reaches the server program, never the log.
  EXPECT_FALSE(Contains(text, "pa ss")) << text;
}

TEST_F(InstallerTest, ServerArgumentsForEveryAccountPasswordAndStartType) {
  const struct {
    const char* tokens;
    const char* call;
  } rows[] = {
      {"A=acct,P=pw", "call [-i] [acct] [pw] [-autostart]"},
      {"A=acct,P=pw,S=2", "call [-i] [acct] [pw]"},
      {"A=acct", "call [-i] [acct] [-autostart]"},
      {"A=acct,S=2", "call [-i] [acct]"},
      {"P=pw", "call [-i] [-autostart]"},  // a password without an account is not passed
      {"P=pw,S=2", "call [-i]"},
      {"", "call [-i] [-autostart]"},
      {"S=2", "call [-i]"},
      {"S=3", "call [-i] [-autostart]"},
      {"S=0", "call [-i] [-autostart]"},
      {"S=later", "call [-i] [-autostart]"},
      {"S=2,S=", "call [-i]"},
      {"A=,P=pw", "call [-i] [-autostart]"},  // an empty account is none
      {"A=DOMAIN\\user name,P=p w", "call [-i] [DOMAIN\\user name] [p w] [-autostart]"},
  };
  // The server program gets -i, then the account and password only when the account is non-empty,
  // so a password alone is dropped. -autostart follows unless the start type reads as 2.
  for (const auto& row : rows) {
    // Each row installs over the last, so the calls file is removed first to compare only this
    // row's calls.
    fs::remove(calls);
    EXPECT_EQ(Install("1," + std::string(row.tokens) + ",D=" + Dir()), kInstallSuccess) << row.tokens;
    EXPECT_EQ(Calls(), std::string(row.call) + "\ncall [-s]\n") << row.tokens;
  }
}

TEST_F(InstallerTest, ServerModeWithoutDirectoryFailsAfterSettingsAndPermissions) {
  StoreClientSettings();
  // Without D, the settings are written with relative paths and the steps stop at the directory
  // permissions. There is no program call, no rules and no firewall change, and the install fails.
  EXPECT_EQ(Install("1"), kInstallFailure);

  EXPECT_FALSE(ClientSettingsExist());
  ASSERT_TRUE(ServerSettings());
  EXPECT_EQ((*ServerSettings())["ConverterProgram"], "Server/StillPress");
  EXPECT_TRUE(Contains(log.Text(), "VPCSINSTALL: Failed to set permissions on directory 'Server/ConvertedFrameStore'"));
  EXPECT_EQ(Calls(), "");
  EXPECT_FALSE(fs::exists(InstalledDriverPackagePath(temp / "rules.d")));
  EXPECT_FALSE(Contains(log.Text(), "firewall"));
}

TEST_F(InstallerTest, ServerModeStopsWhenTheConvertedFrameDirectoryCannotBeOpened) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string data;
  } rows[] = {
      {"missing", [this] { fs::remove_all(installDir / "Server" / "ConvertedFrameStore"); }, "1,D=" + Dir()},
      {"a file",
       [this] {
         fs::remove_all(installDir / "Server" / "ConvertedFrameStore");
         WriteFile(installDir / "Server" / "ConvertedFrameStore", "x");
       },
       "1,D=" + Dir()},
      // Relative to wherever the installation runs: never opened to all.
      {"relative", [] {}, "1,D=install/"},
  };
  for (const auto& row : rows) {
    // Each row rebuilds the directory before arranging its failure. A missing directory, a plain
    // file in its place or a relative D all fail before any program call.
    fs::remove_all(installDir / "Server" / "ConvertedFrameStore");
    fs::create_directories(installDir / "Server" / "ConvertedFrameStore");
    row.arrange();
    // The log is reset per row, so the message check cannot match an earlier row's line.
    log = CollectingInstallLog{};
    EXPECT_EQ(Install(row.data), kInstallFailure) << row.name;
    EXPECT_TRUE(Contains(log.Text(), "VPCSINSTALL: Failed to set permissions on directory '")) << row.name;
    EXPECT_EQ(Calls(), "") << row.name;
  }
}

TEST_F(InstallerTest, ModeAndDataFailures) {
  const struct {
    const char* name;
    std::optional<std::string> data;
  } rows[] = {{"no data", std::nullopt}, {"empty", ""}, {"mode 3", "3,A=x"}, {"letter first", "A=x,1"}};
  for (const auto& row : rows) {
    // Data that is missing, empty, of an unknown mode or not starting with the mode digit fails
    // before any settings are written or any program is called.
    EXPECT_EQ(Install(row.data), kInstallFailure) << row.name;
  }
  EXPECT_FALSE(ServerSettings());
  EXPECT_FALSE(ClientPreferences());
  EXPECT_EQ(Calls(), "");
}

TEST_F(InstallerTest, ClientModeWritesAddressAndAValidPort) {
  const struct {
    const char* data;
    std::optional<std::string> address;  // nullopt: nothing written at all
    std::string port;
  } rows[] = {
      {"2,A=router-host,P=1234", "router-host", "1234"},
      {"2,A=router-host,P=65535", "router-host", "65535"},
      {"2,A=router-host,P=1", "router-host", "1"},
      {"2,A=router-host,P=0", "router-host", "9990"},
      {"2,A=router-host,P=65536", "router-host", "9990"},
      {"2,A=router-host,P=", "router-host", "9990"},
      {"2,A=router-host", "router-host", "9990"},
      {"2,A=router-host,P=123x", "router-host", "123x"},  // its number is valid
      {"2,A=router-host,P=x123", "router-host", "9990"},
      {"2,A=first,A=second,P=77", "second", "77"},
      {"2,P=1234", std::nullopt, ""},
      {"2,A=,P=1234", std::nullopt, ""},
      {"2", std::nullopt, ""},
  };
  // ServerPort keeps the given text when its leading number is 1-65535, so 123x stays 123x;
  // otherwise it becomes 9990. Without a non-empty address no client preferences are written, yet
  // the install still succeeds.
  for (const auto& row : rows) {
    // Cleared each row so that preferences from an earlier row cannot satisfy this one.
    fs::remove_all(temp / "client-settings");
    EXPECT_EQ(Install(std::string(row.data)), kInstallSuccess) << row.data;
    const auto preferences = ClientPreferences();
    if (!row.address) {
      EXPECT_FALSE(preferences) << row.data;
      continue;
    }
    ASSERT_TRUE(preferences) << row.data;
    EXPECT_EQ((*preferences)["ServerAddr"], *row.address) << row.data;
    EXPECT_EQ((*preferences)["ServerPort"], row.port) << row.data;
  }
  EXPECT_EQ(Calls(), "");
}

TEST_F(InstallerTest, ClientModeKeepsTheClientsOtherSettings) {
  StoreClientSettings();
  EXPECT_EQ(Install(std::string("2,A=new-host")), kInstallSuccess);
  EXPECT_EQ((*ClientPreferences())["ServerAddr"], "new-host");
  // Client mode updates ServerAddr in place and leaves the Labels subkey that StoreClientSettings
  // stored.
  EXPECT_TRUE(fs::exists(KeyFilePath(std::string(kClientPreferencesKey) + "\\Labels", temp / "client-settings")));
}

TEST_F(InstallerTest, ASlowServerProgramDoesNotHoldUpTheNextStep) {
  WriteServerProgram("-i");
  // serverWait limits how long the installer waits for a server program call. Past 300 ms it logs
  // that the command is still running and starts the next step.
  serverWait = std::chrono::milliseconds(300);
  const auto start = Clock::now();
  EXPECT_EQ(Install("1,D=" + Dir()), kInstallSuccess);
  const auto took = Clock::now() - start;

  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(Calls(), "call [-i] [-autostart]\ncall [-s]\n");
  EXPECT_TRUE(Contains(log.Text(), "VPCSINSTALL: Command still running after 300 ms; going on.\n"));

  // The program was left running; end it here.
  std::smatch pid;
  const std::string text = log.Text();
  // The PID is taken from the installer's log line. SIGKILL followed by waitpid ends and reaps the
  // program, so it does not outlive the test.
  ASSERT_TRUE(std::regex_search(text, pid, std::regex(R"(PID was (\d+))")));
  const pid_t sleeper = static_cast<pid_t>(std::stoi(pid[1]));
  EXPECT_EQ(::kill(sleeper, SIGKILL), 0);
  ::waitpid(sleeper, nullptr, 0);
}

TEST_F(InstallerTest, AServerProgramThatEndsInTimeIsWaitedFor) {
  // The -i command lasts a moment; its record must be there before -s runs.
  const fs::path program = installDir / "Server" / "TeamsteadVexaportServer";
  // The script records its first argument only after sleeping 0.3 s. So -i before -s in the file
  // shows the installer waited for the first call to end before making the second.
  WriteFile(program, "#!/bin/sh\nsleep 0.3\necho \"$1\" >> '" + calls.string() + "'\n");
  fs::permissions(program, fs::perms(0755));
  EXPECT_EQ(Install("1,D=" + Dir()), kInstallSuccess);
  EXPECT_EQ(Calls(), "-i\n-s\n");
  EXPECT_FALSE(Contains(log.Text(), "still running"));
}

TEST_F(InstallerTest, AServerProgramThatCannotStartIsLoggedAndTheStepsGoOn) {
  // With the server program removed, both calls fail to start and each is logged with its error.
  // The rules and firewall steps still run, and the install succeeds.
  fs::remove(installDir / "Server" / "TeamsteadVexaportServer");
  firewall.connections = {{"eth0", MediaType::Lan}};
  EXPECT_EQ(Install("1,D=" + Dir()), kInstallSuccess);
  EXPECT_EQ(std::count(log.Lines().begin(), log.Lines().end(),
                       "VPCSINSTALL: Command execution failed (error 0x00000002).\n"),
            2);
  EXPECT_TRUE(Contains(log.Text(), "VPCSINSTALL: Installed udev rules.\n"));
  EXPECT_EQ(firewall.Connection("eth0").mappings.size(), 1u);
}

TEST_F(InstallerTest, AMissingDriverPackageIsReportedNotClaimed) {
  // A missing rules file in Driver is logged as a failure, not as installed, and the service calls
  // still run; the install still reports success.
  fs::remove(installDir / "Driver" / "vexaport.rules");
  EXPECT_EQ(Install("1,D=" + Dir()), kInstallSuccess);
  EXPECT_TRUE(Contains(log.Text(), "VPCSINSTALL: Failed to install udev rules ["));
  EXPECT_FALSE(Contains(log.Text(), "VPCSINSTALL: Installed udev rules.\n"));
  EXPECT_EQ(Calls(), "call [-i] [-autostart]\ncall [-s]\n");
}

TEST_F(InstallerTest, UninstallUndoesTheServerInstallation) {
  firewall.connections = {{"eth0", MediaType::Lan}};
  // Uninstall then undoes server mode in this order: the firewall mapping, the service stop (-k)
  // and removal (-d), the installed rules package, matching device nodes, and finally the driver
  // rules file. Unrelated rules files stay.
  ASSERT_EQ(Install("1,D=" + Dir()), kInstallSuccess);
  WriteFile(temp / "rules.d" / "vexaport.rules", kTestRules);  // the driver file
  WriteFile(temp / "rules.d" / "50-other.rules", "keep\n");
  StoreClientSettings();
  // Devices match on vendor and product compared without regard to case, whatever the revision, so
  // only 1-2, a different product, stays.
  devices.devices = std::vector<UsbDevice>{
      {"/sys/devices/usb1/1-1", "04b4", "a5c2", "0001"},  // the router, lower case, revision suffix
      {"/sys/devices/usb1/1-2", "04b4", "a5c3", "0001"},  // another product of the same maker
      {"/sys/devices/usb1/1-3", "04B4", "A5C2", ""},      // another router
  };
  fs::remove(calls);
  log = CollectingInstallLog{};

  Uninstall(Dir());

  EXPECT_FALSE(ClientSettingsExist());
  EXPECT_TRUE(firewall.Connection("eth0").mappings.empty());
  EXPECT_EQ(Calls(), "call [-k]\ncall [-d]\n");
  EXPECT_FALSE(fs::exists(InstalledDriverPackagePath(temp / "rules.d")));
  EXPECT_FALSE(fs::exists(temp / "rules.d" / "vexaport.rules"));
  EXPECT_TRUE(fs::exists(temp / "rules.d" / "50-other.rules"));
  EXPECT_EQ(devices.removed, (std::vector<std::string>{"/sys/devices/usb1/1-1", "/sys/devices/usb1/1-3"}));

  const std::string installed = InstalledDriverPackagePath(temp / "rules.d").string();
  const std::vector<std::string> inOrder = {
      "VPCSINSTALL: Changing firewall (firewalld, ufw or nftables) settings ...\n",
      "VPCSINSTALL: Deleted matching port mapping.\n",
      "VPCSINSTALL: Stopping service ...\n",
      "VPCSINSTALL: Removing service ...\n",
      "VPCSINSTALL: Found installed udev rules as [" + installed + "]\n",
      "VPCSINSTALL: Installed udev rules file is 70-vexaport.rules\n",
      "VPCSINSTALL: Removed udev rules from system.\n",
      "VPCSINSTALL: Enumerating all installed devices, looking for ID [USB\\VID_04B4&PID_A5C2]\n",
      "VPCSINSTALL: Found installed device, removing its device node.\n",
      "VPCSINSTALL: Found installed device, removing its device node.\n",
      "VPCSINSTALL: Removing udev rules file [" + (temp / "rules.d" / "vexaport.rules").string() + "]\n",
  };
  ExpectInOrder(log.Text(), inOrder);
}

TEST_F(InstallerTest, UninstallWithoutDataOnlyDeletesTheClientSettings) {
  StoreClientSettings();
  ASSERT_EQ(Install("1,D=" + Dir()), kInstallSuccess);
  StoreClientSettings();
  fs::remove(calls);
  // Without data, uninstall only deletes the client settings: no program is called and the
  // installed package stays.
  Uninstall(std::nullopt);
  EXPECT_FALSE(ClientSettingsExist());
  EXPECT_EQ(Calls(), "");
  EXPECT_TRUE(fs::exists(InstalledDriverPackagePath(temp / "rules.d")));
}

TEST_F(InstallerTest, UninstallWithoutAnInstalledPackageStillRemovesDevicesAndDriverFile) {
  WriteFile(temp / "rules.d" / "vexaport.rules", kTestRules);
  devices.devices = std::vector<UsbDevice>{{"/sys/devices/usb1/1-1", "04b4", "a5c2", "0100"}};
  // With no installed package, nothing mentioning INF is logged, but matching devices and the
  // driver rules file are still removed.
  Uninstall(Dir());
  EXPECT_FALSE(Contains(log.Text(), "INF"));
  EXPECT_EQ(devices.removed.size(), 1u);
  EXPECT_FALSE(fs::exists(temp / "rules.d" / "vexaport.rules"));
}

TEST_F(InstallerTest, UninstallWithARelativeDirectoryRunsNoProgram) {
  // "Server/TeamsteadVexaportServer" relative to wherever the removal runs
  // could be any program.
  Uninstall(std::string(""));
  EXPECT_EQ(Calls(), "");
  // Each of the two program calls is refused and logged as not an absolute path.
  EXPECT_EQ(std::count_if(log.Lines().begin(), log.Lines().end(),
                          [](const std::string& l) { return Contains(l, "is not an absolute path"); }),
            2);
}

}  // namespace
}  // namespace vexaport::installer::testing
