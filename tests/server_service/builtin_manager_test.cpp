// The command line end to end against the built-in service manager: a fake
// service program (tests/server_service/fake_service_main.cpp) is installed,
// started, stopped and deleted in a temporary manager folder, and every
// console text, record value and process effect is checked.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/settings_store.h"
#include "server/service_control.h"
#include "server/service_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// The tests compare a command's whole output with texts like this one, so any extra or missing
// line printed by the command fails the comparison.
const std::string kInstalled = std::string("Successfully installed ") + kServiceName + " service.\n";
const std::string kDeleted = std::string("Successfully deleted ") + kServiceName + " service.\n";
constexpr const char* kStarted = "Service started successfully.\n";
constexpr const char* kStopped = "Service stopped successfully.\n";
// The same text is expected from both -s and -k when no record exists, and from the server program
// as well.
constexpr const char* kNoService = "ERROR: Unable to get handle to service. Is it installed?\n";

// Programs are looked up in VEXAPORT_BIN_DIR, or in the current folder when it is unset: with it
// unset, "vexaport_fake_service" resolves to "./vexaport_fake_service".
fs::path Program(const char* name) {
  const char* bin = std::getenv("VEXAPORT_BIN_DIR");
  return fs::path(bin != nullptr ? bin : ".") / name;
}

fs::path FakeServiceProgram() { return Program("vexaport_fake_service"); }

// Each line is split at its first '=', so "notify=@a=b" gives the key "notify" and the value
// "@a=b". Lines without '=' are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ReadReport(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Each test gets a fresh temporary folder holding both the manager folder and the report file.
// temp_ must stay declared before services_ and report_, because members are initialized in
// declaration order and both paths are built from it.
class BuiltinManagerTest : public ::testing::Test {
 protected:
  // This runs once before any test in the suite, so monitors left by every command become children
  // of this process. Without it they would pass to init, and TearDown's waitpid loop could not
  // collect them.
  static void SetUpTestSuite() {
    // Monitors are orphans by design; this process adopts and reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  // Installs copy the caller's environment (see the environment test below). Each test therefore
  // resets the manager folder, the report path and the fake's mode variables, so nothing is
  // inherited from the runner or from an earlier test.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(FakeServiceProgram())) << FakeServiceProgram();
    ::setenv("VEXAPORT_SERVICE_DIR", services_.c_str(), 1);
    ::setenv("VEXAPORT_FAKE_REPORT", report_.c_str(), 1);
    for (const char* name : {"VEXAPORT_FAKE_MODE", "VEXAPORT_FAKE_EXIT_CODE", "VEXAPORT_FAKE_TAG", "NOTIFY_SOCKET"}) {
      ::unsetenv(name);
    }
  }

  // The -k stops a service a failed test left running. It runs before VEXAPORT_SERVICE_DIR is
  // unset, so it reaches this test's folder, and it is skipped when no folder was made.
  void TearDown() override {
    if (fs::exists(services_)) Command({"-k"});
    for (const char* name : {"VEXAPORT_SERVICE_DIR", "VEXAPORT_FAKE_REPORT", "VEXAPORT_FAKE_MODE",
                             "VEXAPORT_FAKE_EXIT_CODE", "VEXAPORT_FAKE_TAG"}) {
      ::unsetenv(name);
    }
    // Reap the adopted monitors, which end just after their service.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid returns -1 once no children remain, which ends the loop. It returns 0 while adopted
    // monitors still run, and a pid when one was collected. The deadline caps the wait at five
    // seconds.
    while (::waitpid(-1, nullptr, WNOHANG) >= 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Runs the fake program with `args` and returns what it printed; every
  // command-line use ends with exit status 0.
  std::string Command(const std::vector<std::string>& args, const fs::path& program = FakeServiceProgram()) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult result = RunProgram(argv);
    EXPECT_EQ(result.spawnError, 0);
    EXPECT_EQ(result.exitStatus, 0) << "for " << (args.empty() ? "" : args[0]);
    return result.output;
  }

  // Returns nullopt when the service has no record in services_, which is how the tests check that
  // nothing was installed or that a delete finished.
  std::optional<SettingsKey> Record() const { return SettingsKey::Open(kServiceName, nullptr, services_); }

  // A missing record or value reads as 0xFFFFFFFF, so it never equals the 0, 1 or 4 the tests
  // expect.
  uint32_t RecordDword(const char* name) const {
    const std::optional<SettingsKey> record = Record();
    return record ? record->ReadDword(name).value_or(0xFFFFFFFF) : 0xFFFFFFFF;
  }

  TempDir temp_;
  const fs::path services_ = temp_ / "services";
  const fs::path report_ = temp_ / "report";
};

// The exact help text, compared in full, including the leading and trailing blank lines.
const std::string kHelp = std::string("\n") + kServiceName + " Service (Version 2.00.00)\n" +
                           "\t-i [DomainName\\Username] [Password] [-autostart]\n"
                           "\t\tInstall service in SCM database and run as specified user\n"
                           "\t\t(LocalService by default)\n"
                           "\t-d\n\t\tDelete service from SCM database\n"
                           "\t-s\n\t\tStart service\n"
                           "\t-k\n\t\tKill service\n"
                           "\t-h\n\t\tHelp (this information)\n\n";

// Only the lowercase -i, -d, -s and -k, given as the first argument, count as commands. Case
// variants, slash forms, a trailing space, an empty argument, a lone -autostart and -h followed by
// -i all print the help, and none of them creates a record.
TEST_F(BuiltinManagerTest, AnythingButTheFourCommandsPrintsTheHelp) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"-I"}, {"/i"}, {"-D"}, {"-S"}, {"-K"}, {"--help"}, {"-i "}, {"i"}, {""}, {"-h", "-i"}, {"-autostart"}};
  for (const std::vector<std::string>& args : cases) {
    EXPECT_EQ(Command(args), kHelp) << "for \"" << args[0] << "\"";
  }
  EXPECT_FALSE(Record().has_value());
}

// Traced from the table: the argument after -i names the account and the next one is a password. A
// last argument of -autostart gives Start 2; any other form gives 3. "later" in fourth place is
// ignored, but five arguments in all fall back to the default account and 3.
TEST_F(BuiltinManagerTest, InstallFormsChooseAccountAndStartType) {
  struct Case {
    std::vector<std::string> args;
    std::string account;
    uint32_t start;
  };
  const std::string local = "NT AUTHORITY\\LocalService";
  const std::vector<Case> cases = {
      {{"-i"}, local, 3},
      {{"-i", "-autostart"}, local, 2},
      {{"-i", "ops"}, "ops", 3},
      {{"-i", "LAB\\ops", "-autostart"}, "LAB\\ops", 2},
      {{"-i", "ops", "s3cret"}, "ops", 3},
      {{"-i", "ops", "s3cret", "-autostart"}, "ops", 2},
      {{"-i", "ops", "s3cret", "later"}, "ops", 3},
      {{"-i", "ops", "s3cret", "-autostart", "extra"}, local, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no arguments)");
    // Each case is installed and then deleted at the end of the loop, because a second -i on an
    // existing record fails, as the next test shows.
    ASSERT_EQ(Command(c.args), kInstalled);
    const std::optional<SettingsKey> record = Record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->ReadString("ObjectName").value_or(""), c.account);
    EXPECT_EQ(record->ReadDword("Start").value_or(0), c.start);
    // The recorded ImagePath is compared with the canonical path of the program that ran the
    // install, so the record holds a resolved path.
    EXPECT_EQ(fs::path(record->ReadString("ImagePath").value_or("")), fs::canonical(FakeServiceProgram()));
    EXPECT_EQ(record->ReadDword("CurrentState").value_or(0), 1u);
    // Scans the record's file on disk for the password given in three of the cases.
    EXPECT_EQ(ReadFile(record->FilePath()).find("s3cret"), std::string::npos) << "the password is not kept";
    ASSERT_EQ(Command({"-d"}), kDeleted);
  }
}

// A second install fails while the record exists, -k fails on an installed service that is not
// running, and -d ignores the arguments after it.
TEST_F(BuiltinManagerTest, CommandsOnAServiceThatIsNotInstalled) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-d"}, "ERROR: Cannot find service in SCM database. (0x00000424)\n"},
      {{"-s"}, kNoService},
      {{"-k"}, kNoService},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(Command(args), text) << "for " << args[0];

  ASSERT_EQ(Command({"-i"}), kInstalled);
  EXPECT_EQ(Command({"-i", "-autostart"}), "ERROR: Unable to install service, CreateService() failed. (0x00000431)\n");
  EXPECT_EQ(Command({"-k"}), "ERROR: Unable to stop service (error 0x00000426).\n");
  EXPECT_EQ(Command({"-d", "extra", "-i"}), kDeleted);
  // The environment is kept as a subkey named after the service, stored under services_, and
  // deleting the service removes it as well.
  EXPECT_FALSE(fs::exists(services_ / kServiceName)) << "the environment subkey goes too";
  EXPECT_EQ(Command({"-d"}), "ERROR: Cannot find service in SCM database. (0x00000424)\n");
}

// The service's environment is captured at install time. Later changes in the caller, such as the
// tag set to "changed later", do not reach it.
TEST_F(BuiltinManagerTest, StartRunsTheServiceDetachedWithTheInstalledEnvironment) {
  ::setenv("VEXAPORT_FAKE_TAG", "as installed", 1);
  ::setenv("NOTIFY_SOCKET", "@not-for-the-service", 1);
  // An installer's own variables stay out of the service.
  ::setenv("DPKG_MAINTSCRIPT_PACKAGE", "teamstead-vexaport-server", 1);
  ::setenv("SUDO_USER", "someone", 1);
  ASSERT_EQ(Command({"-i"}), kInstalled);
  ::setenv("VEXAPORT_FAKE_TAG", "changed later", 1);
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("DPKG_MAINTSCRIPT_PACKAGE");
  ::unsetenv("SUDO_USER");
  std::vector<std::string> recorded;
  // Each value in the Environment subkey holds one "NAME=value" string.
  if (auto environment = SettingsKey::Open(std::string(kServiceName) + "\\Environment", nullptr, services_)) {
    for (const std::string& value : environment->ValueNames()) recorded.push_back(*environment->ReadString(value));
  }
  // Only these names survive the install, which is why DPKG_MAINTSCRIPT_PACKAGE and SUDO_USER, set
  // before -i, must not appear here.
  for (const std::string& entry : recorded) {
    const std::string name = entry.substr(0, entry.find('='));
    EXPECT_TRUE(name.starts_with("VEXAPORT_") || name == "PATH" || name.starts_with("LC_") || name == "LANG" ||
                name.ends_with("SAN_OPTIONS") || name == "TZ" || name == "LANGUAGE")
        << entry;
  }
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), "VEXAPORT_FAKE_TAG=as installed"), recorded.end());

  ASSERT_EQ(Command({"-s"}), kStarted);
  // The report exists at this point because the fake writes it before it reports Running, and -s
  // returns only once the service is ready.
  std::map<std::string, std::string> report = ReadReport(report_);
  const pid_t pid = static_cast<pid_t>(std::stol(report["pid"]));
  EXPECT_EQ(RecordDword("ProcessId"), static_cast<uint32_t>(pid));
  EXPECT_EQ(RecordDword("CurrentState"), 4u) << "RUNNING once the start returns";
  EXPECT_TRUE(ProcessStartTime(pid).has_value());
  // getsid(0) gives this process's session, which the detached service must not share.
  EXPECT_NE(report["sid"], std::to_string(::getsid(0))) << "a session of its own";
  EXPECT_EQ(report["streams_null"], "1");
  EXPECT_EQ(report["cwd"], "/");
  EXPECT_EQ(report["tag"], "as installed");
  // The service gets an abstract "@" address supplied at start, not the NOTIFY_SOCKET captured at
  // install.
  EXPECT_TRUE(report["notify"].starts_with("@")) << report["notify"];
  EXPECT_NE(report["notify"], "@not-for-the-service");

  // A second start fails while the first process runs, and the recorded pid is not replaced.
  EXPECT_EQ(Command({"-s"}), "ERROR: Unable to start service (error 0x00000420).\n");
  EXPECT_EQ(RecordDword("ProcessId"), static_cast<uint32_t>(pid)) << "the running service is left alone";
  EXPECT_TRUE(ProcessStartTime(pid).has_value());
}

// Both checks need root, because only root can switch to another account. The test skips when not
// run as root or when no account "nobody" exists.
TEST_F(BuiltinManagerTest, ANamedAccountRunsTheServiceAndAMissingOneFailsTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a service as another account";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "this computer has no account \"nobody\"";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // A folder the account can write its report into.
  char open[] = "/tmp/vexaport-account-XXXXXX";
  // mkdtemp replaces the XXXXXX in place. The chmod to 0777 lets "nobody" write the report here,
  // which it cannot do inside the test's own folder.
  ASSERT_NE(::mkdtemp(open), nullptr);
  ::chmod(open, 0777);
  const std::string report = std::string(open) + "/report";
  ::setenv("VEXAPORT_FAKE_REPORT", report.c_str(), 1);

  // Per the expected uid and gid, the part after the backslash names the local account the service
  // runs as.
  ASSERT_EQ(Command({"-i", "WORKGROUP\\nobody"}), kInstalled);
  ASSERT_EQ(Command({"-s"}), kStarted);
  std::map<std::string, std::string> values = ReadReport(report);
  EXPECT_EQ(values["uid"], std::to_string(uid));
  EXPECT_EQ(values["gid"], std::to_string(gid));
  EXPECT_EQ(Command({"-k"}), "Service stopped successfully.\n");
  ASSERT_EQ(Command({"-d"}), kDeleted);

  // The default account in a manager folder of the caller's own runs as
  // the caller.
  ASSERT_EQ(Command({"-i"}), kInstalled);
  ASSERT_EQ(Command({"-s"}), kStarted);
  // Run as root, the default account in this folder runs the service with the caller's uid, 0.
  EXPECT_EQ(ReadReport(report)["uid"], "0");
  EXPECT_EQ(Command({"-k"}), "Service stopped successfully.\n");
  ASSERT_EQ(Command({"-d"}), kDeleted);

  // The install does not check the account; a name that does not exist fails only at start.
  ASSERT_EQ(Command({"-i", "no-such-account-here"}), kInstalled);
  EXPECT_EQ(Command({"-s"}), "ERROR: Unable to start service (error 0x00000421).\n");
  fs::remove_all(open);
}

// The exit code is read from the environment captured at install, so it must be set before -i.
TEST_F(BuiltinManagerTest, StopEndsTheProcessAndRecordsItsExitCode) {
  ::setenv("VEXAPORT_FAKE_EXIT_CODE", "5", 1);
  ASSERT_EQ(Command({"-i"}), kInstalled);
  ASSERT_EQ(Command({"-s"}), kStarted);
  // If ProcessId were missing, the 0xFFFFFFFF sentinel would become -1 as a pid_t, and ASSERT_GT
  // would stop the test before it signals anything.
  const pid_t pid = static_cast<pid_t>(RecordDword("ProcessId"));
  ASSERT_GT(pid, 0);

  EXPECT_EQ(Command({"-k"}), kStopped);
  // The process is gone by the time -k returns, so -k waits for the end and not just for the
  // signal.
  EXPECT_FALSE(ProcessStartTime(pid).has_value()) << "the process has ended when the stop returns";
  EXPECT_EQ(RecordDword("ProcessId"), 0u);
  EXPECT_EQ(RecordDword("CurrentState"), 1u);
  EXPECT_EQ(RecordDword("Win32ExitCode"), 5u);
  EXPECT_EQ(Command({"-k"}), "ERROR: Unable to stop service (error 0x00000426).\n");

  // And it starts again.
  fs::remove(report_);
  // Restarting after a stop gives a new pid and resets Win32ExitCode from 5 back to 0.
  EXPECT_EQ(Command({"-s"}), kStarted);
  EXPECT_NE(RecordDword("ProcessId"), static_cast<uint32_t>(pid));
  EXPECT_EQ(RecordDword("Win32ExitCode"), 0u);
  EXPECT_EQ(Command({"-k"}), kStopped);
}

// Each mode ends the service before its own READY. The recorded exit code is the reported code,
// the exit status, or 1067 (0x42B) for a killed process. A READY sent by another process is
// ignored, so the service's exit status 4 is what gets recorded.
TEST_F(BuiltinManagerTest, AServiceThatEndsBeforeItIsReadyFailsTheStart) {
  struct Case {
    const char* mode;
    const char* text;
    uint32_t exitCode;
  };
  const std::vector<Case> cases = {
      {"fail", "ERROR: Unable to start service (error 0x00000001).\n", 1},         // its reported exit code
      {"quiet-exit", "ERROR: Unable to start service (error 0x00000003).\n", 3},   // its exit status
      {"crash", "ERROR: Unable to start service (error 0x0000042B).\n", 1067},     // killed: process aborted
      {"helper-ready", "ERROR: Unable to start service (error 0x00000004).\n", 4},  // READY=1 from another process
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ::setenv("VEXAPORT_FAKE_MODE", c.mode, 1);
    // The mode is set before -i because it reaches the service only through the environment
    // captured at install.
    ASSERT_EQ(Command({"-i"}), kInstalled);
    EXPECT_EQ(Command({"-s"}), c.text);
    EXPECT_EQ(RecordDword("ProcessId"), 0u);
    EXPECT_EQ(RecordDword("CurrentState"), 1u);
    EXPECT_EQ(RecordDword("Win32ExitCode"), c.exitCode);
    EXPECT_EQ(Command({"-k"}), "ERROR: Unable to stop service (error 0x00000426).\n");
    ASSERT_EQ(Command({"-d"}), kDeleted);
  }
}

// The install records the path of the copy, which is made executable by owner_all. Removing the
// copy afterwards makes the recorded ImagePath point at nothing.
TEST_F(BuiltinManagerTest, StartOfAMissingProgramFailsWithFileNotFound) {
  const fs::path copy = temp_ / "copy of the service";
  fs::copy_file(FakeServiceProgram(), copy);
  fs::permissions(copy, fs::perms::owner_all);
  ASSERT_EQ(Command({"-i"}, copy), kInstalled);
  fs::remove(copy);
  EXPECT_EQ(Command({"-s"}), "ERROR: Unable to start service (error 0x00000002).\n");
  EXPECT_EQ(RecordDword("ProcessId"), 0u);
}

// The record is given this test's own pid with a start time one tick later than the real one. The
// pid then matches but the start time does not, so -k must neither succeed nor signal the test
// process, and -s must treat the service as stopped.
TEST_F(BuiltinManagerTest, ARecordedPidOfAnotherProcessIsNeitherRunningNorSignalled) {
  ASSERT_EQ(Command({"-i"}), kInstalled);
  {
    std::optional<SettingsKey> record = Record();
    ASSERT_TRUE(record.has_value());
    // This test's own process, which reused the pid after the service ended.
    record->SetDword("ProcessId", static_cast<uint32_t>(::getpid()));
    record->SetString("ProcessStartTime", std::to_string(ProcessStartTime(::getpid()).value() + 1));
    // Flush writes the edited values to disk before the command, running as a separate process,
    // reads the record.
    ASSERT_TRUE(record->Flush());
  }
  EXPECT_EQ(Command({"-k"}), "ERROR: Unable to stop service (error 0x00000426).\n");
  EXPECT_EQ(Command({"-s"}), kStarted);
  EXPECT_EQ(Command({"-k"}), kStopped);
}

// A delete of a running service succeeds but only marks the record. Until the process ends, a
// further delete, start or install fails. Stopping the service then removes the record, after
// which an install works again.
TEST_F(BuiltinManagerTest, DeletingARunningServiceWaitsForItsEnd) {
  ASSERT_EQ(Command({"-i"}), kInstalled);
  ASSERT_EQ(Command({"-s"}), kStarted);
  EXPECT_EQ(Command({"-d"}), kDeleted);
  EXPECT_EQ(RecordDword("DeletePending"), 1u) << "kept while its process runs";
  EXPECT_EQ(Command({"-d"}), "ERROR: Unable to delete service, DeleteService() failed. (0x00000430)\n");
  EXPECT_EQ(Command({"-s"}), "ERROR: Unable to start service (error 0x00000430).\n");
  EXPECT_EQ(Command({"-i"}), "ERROR: Unable to install service, CreateService() failed. (0x00000430)\n");

  EXPECT_EQ(Command({"-k"}), kStopped);
  EXPECT_FALSE(Record().has_value());
  EXPECT_EQ(Command({"-i"}), kInstalled);
}

// The parent path is a regular file, so the manager folder can never be created. Install and
// delete both print the install wording with a code, while start and stop print no code.
TEST_F(BuiltinManagerTest, AManagerFolderThatCannotBeMadeFailsEveryCommand) {
  testing::WriteFile(temp_ / "plain file", "");
  ::setenv("VEXAPORT_SERVICE_DIR", (temp_ / "plain file" / "services").c_str(), 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-i", "ERROR: Unable to install service, cannot get handle to SCM. (0x00000003)\n"},
      {"-d", "ERROR: Unable to install service, cannot get handle to SCM. (0x00000003)\n"},
      {"-s", "ERROR: Unable to get handle to SCM.\n"},
      {"-k", "ERROR: Unable to get handle to SCM.\n"},
  };
  for (const auto& [command, text] : cases) EXPECT_EQ(Command({command}), text) << "for " << command;
}

// The real server program, when built, must give the same help, the same errors and the same
// record, with ImagePath set to its own canonical path.
TEST_F(BuiltinManagerTest, TheServerProgramRunsTheSameCommandLine) {
  const fs::path server = Program("TeamsteadVexaportServer");
  if (!fs::exists(server)) GTEST_SKIP() << "the server is not part of this build";
  EXPECT_EQ(Command({"-h"}, server), kHelp);
  EXPECT_EQ(Command({"-S"}, server), kHelp);
  EXPECT_EQ(Command({"-s"}, server), kNoService);
  ASSERT_EQ(Command({"-i", "-autostart"}, server), kInstalled);
  const std::optional<SettingsKey> record = Record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(fs::path(record->ReadString("ImagePath").value_or("")), fs::canonical(server));
  EXPECT_EQ(record->ReadDword("Start").value_or(0), 2u);
  EXPECT_EQ(Command({"-d"}, server), kDeleted);
}

}  // namespace
}  // namespace vexaport
