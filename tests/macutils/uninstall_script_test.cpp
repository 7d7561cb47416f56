// The uninstall script, in its test build: the same script with a folder of
// the test standing in for "/", no system tools and no need for root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plist_test_support.h"

namespace vexaport {
namespace {

namespace fs = std::filesystem;

// Every test below runs remove_all on this folder before and after use, so it has to name a folder
// that belongs to the tests alone.
const fs::path kRoot = VEXAPORT_TEST_UNINSTALL_ROOT;
// relative_path() drops the leading "/", so "/usr/local" becomes "usr/local". That makes kRoot /
// kPrefix land below kRoot; with an absolute right-hand side, operator/ would discard kRoot
// altogether.
const fs::path kPrefix = fs::path(VEXAPORT_TEST_UNINSTALL_PREFIX).relative_path();

// Runs `program` with `arguments`; its exit status, or -1.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  // argv[0] is the program path itself. The pointers refer into program and arguments, which live
  // until waitpid returns, and execv needs the array to end in a null pointer.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // In the child, stderr goes to /dev/null so the script's messages stay out of the test output.
    // If execv fails, the child exits with 127, and the caller sees that as an ordinary status.
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches none of the statuses the tests expect (0, 1,
  // 2).
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only the file's existence matters to the tests; its content is a single byte.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  test::WriteBytes(file, "x");
}

// What a plain install puts in place, below the stand-in root.
std::vector<fs::path> InstalledFiles() {
  const fs::path prefix = kRoot / kPrefix;
  std::vector<fs::path> files;
  for (const char* program : {"TeamsteadVexaport", "VexaportEmulator", "VexaportFirmwareUpdater",
                              "VexaportFirewallTool", "VexaportUninstaller", "vexaportctl", "VexaportWeb"}) {
    files.push_back(prefix / "bin" / program);
  }
  // The layout cmake --install gives under a prefix.
  for (const char* file : {"lib/teamstead-vexaport/Server/TeamsteadVexaportServer",
                           "lib/teamstead-vexaport/Server/StillPress", "lib/teamstead-vexaport/VexaportInst",
                           "lib/teamstead-vexaport/lib/libvexaportinst.so", "share/man/man8/VexaportInst.8.gz",
                           "share/man/man1/TeamsteadVexaport.1.gz", "share/doc/teamstead-vexaport-server/copyright",
                           "share/applications/teamstead-vexaport.desktop", "lib/udev/rules.d/70-vexaport.rules",
                           "lib/tmpfiles.d/teamstead-vexaport-server.conf",
                           "etc/ufw/applications.d/teamstead-vexaport", "etc/vexaport/web.json",
                           "share/man/man1/vexaportctl.1.gz", "share/man/man1/VexaportWeb.1.gz",
                           "share/bash-completion/completions/vexaportctl",
                           "share/zsh/vendor-completions/_vexaportctl",
                           "share/fish/vendor_completions.d/vexaportctl.fish",
                           "var/lib/teamstead-vexaport/ConvertedFrameStore/frame.vxf"}) {
    files.push_back(prefix / file);
  }
  files.push_back(prefix / "share/vexaport/UninstallScript");
  for (const char* unit : {"veltrane-teamstead-vexaport-daemon.service", "teamstead-vexaport-firewall.service",
                           "vexaport-web.service"}) {
    files.push_back(prefix / "lib/systemd/system" / unit);
  }
  // The last four entries sit under the root itself rather than under the prefix, so the script
  // has to clean both trees.
  files.push_back(kRoot / "etc/systemd/system/veltrane-teamstead-vexaport-daemon.service");
  files.push_back(kRoot / "etc/udev/rules.d/70-vexaport.rules");
  files.push_back(kRoot / "etc/vexaport/preferences/com.apple.sharing.firewall.plist");
  files.push_back(kRoot / "var/lib/vexaport/services/record");
  return files;
}

// Things that are not ours, right beside what is.
std::vector<fs::path> NeighbourFiles() {
  // Each neighbour shares a folder with installed files (bin, man1, udev rules, systemd units), so
  // a script that deleted whole folders would fail. "elsewhere/linked-to" lies inside the folder
  // that the configuration link points at.
  const fs::path prefix = kRoot / kPrefix;
  return {prefix / "bin/OtherProgram", prefix / "share/other/file", kRoot / "etc/udev/rules.d/other.rules",
          prefix / "share/man/man1/other.1.gz", prefix / "lib/udev/rules.d/60-other.rules",
          kRoot / "etc/systemd/system/other.service", kRoot / "var/lib/other/state",
          kRoot / "elsewhere/linked-to"};
}

TEST(UninstallScript, RemovesWhatIsThereAndNothingElse) {
  ASSERT_FALSE(kRoot.empty());
  // installed lists the files created before the run, and removes says whether they must be gone
  // afterwards.
  struct Row {
    const char* name;
    std::vector<fs::path> installed;
    std::vector<std::string> arguments;
    int expectedStatus;
    bool removes;
  };
  const std::vector<fs::path> all = InstalledFiles();
  // "only some pieces" keeps just the first and last entries, bin/TeamsteadVexaport and
  // var/lib/vexaport/services/record. Any argument must make the script exit with 2 and touch
  // nothing.
  const Row rows[] = {
      {"a whole install", all, {}, 0, true},
      {"nothing installed", {}, {}, 0, true},
      {"only some pieces", {all.front(), all.back()}, {}, 0, true},
      {"arguments are refused", all, {"/"}, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty root, so nothing left by the previous row carries over.
    fs::remove_all(kRoot);
    for (const fs::path& file : row.installed) Touch(file);
    for (const fs::path& file : NeighbourFiles()) Touch(file);
    // A link inside our configuration to a folder that is not ours: the
    // link goes, the folder stays.
    fs::create_directories(kRoot / "etc/vexaport");
    fs::create_directory_symlink(kRoot / "elsewhere", kRoot / "etc/vexaport/link");

    EXPECT_EQ(RunProgram(VEXAPORT_TEST_UNINSTALL_SCRIPT, row.arguments), row.expectedStatus);

    // After a removing row every installed file must be gone, and after the refused row every one
    // must still exist.
    for (const fs::path& file : row.installed) EXPECT_EQ(fs::exists(file), !row.removes) << file;
    if (row.removes) {
      // This also holds for "nothing installed", because etc/vexaport is created above with the
      // link in it and must still be removed.
      for (const char* folder : {"etc/vexaport", "var/lib/vexaport"}) EXPECT_FALSE(fs::exists(kRoot / folder));
      EXPECT_FALSE(fs::exists(kRoot / kPrefix / "share/vexaport"));
    }
    for (const fs::path& file : NeighbourFiles()) EXPECT_TRUE(fs::exists(file)) << file;
  }
  fs::remove_all(kRoot);
}

TEST(UninstallScript, SomethingLeftInPlaceIsAFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes any file here: the removal cannot be made to fail";
  fs::remove_all(kRoot);
  Touch(kRoot / "etc/vexaport/locked/settings");
  // Without write permission on "locked", "settings" cannot be unlinked. The script must then
  // report failure with status 1 and leave the file in place.
  fs::permissions(kRoot / "etc/vexaport/locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(RunProgram(VEXAPORT_TEST_UNINSTALL_SCRIPT, {}), 1);
  EXPECT_TRUE(fs::exists(kRoot / "etc/vexaport/locked/settings"));
  // Write permission is restored first; otherwise remove_all could not clear the folder.
  fs::permissions(kRoot / "etc/vexaport/locked", fs::perms::owner_all);
  fs::remove_all(kRoot);
}

// The installed script is only inspected and parsed, never run, because it acts on the real root.
TEST(UninstallScript, InstalledScriptParsesAndTouchesOnlyTheRealRoot) {
  const std::string script = test::ReadBytes(VEXAPORT_UNINSTALL_SCRIPT);
  ASSERT_FALSE(script.empty());
  EXPECT_NE(script.find("\nroot=''"), std::string::npos);
  EXPECT_NE(script.find("\nset -eu\n"), std::string::npos);
  EXPECT_EQ(script.find("@VEXAPORT"), std::string::npos) << "a placeholder was left unfilled";
  // "sh -n" parses the script without executing any of it.
  EXPECT_EQ(RunProgram("/bin/sh", {"-n", VEXAPORT_UNINSTALL_SCRIPT}), 0);
}

}  // namespace
}  // namespace vexaport
