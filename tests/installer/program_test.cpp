// The VexaportInst program and its library, run as the maintainer scripts
// run them, with every system location in a scratch folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "installer/child_process.h"
#include "installer/driver_package.h"
#include "installer/vexaport_inst.h"
#include "tests/installer/installer_fixture.h"

namespace vexaport::installer::testing {
namespace {

// Result of one program run. exitCode stays -1 when the child could not be started or had to be
// killed, so a failed run never passes as exit 0.
struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

class ProgramTest : public InstallerTest {
 protected:
  // Runs VexaportInst under env -i, so the child sees only PATH, HOME and the location variables,
  // all under the scratch folder, plus ASAN_OPTIONS when the test has them. environmentData
  // becomes CustomActionData only when it is non-empty. The child gets 60 seconds and is killed
  // past that. Its exit code and at most 1 << 20 = 1,048,576 bytes of output are returned.
  ProgramRun Run(const std::vector<std::string>& args, const std::string& environmentData = "") {
    const char* binDir = std::getenv("VEXAPORT_BIN_DIR");
    if (binDir == nullptr) {
      ADD_FAILURE() << "VEXAPORT_BIN_DIR is not set";
      return {};
    }
    // The program reads its locations from the environment; env(1) sets
    // them for the child alone.
    std::vector<std::string> argv = {
        "-i",
        "PATH=/usr/bin:/bin",
        "HOME=" + (temp / "home").string(),
        "VEXAPORT_SETTINGS_DIR=" + (temp / "client-settings").string(),
        "VEXAPORT_SERVER_SETTINGS_DIR=" + (temp / "server-settings").string(),
        "VEXAPORT_UDEV_RULES_DIR=" + (temp / "rules.d").string(),
        "VEXAPORT_NFT=" + (temp / "no-nft").string(),
    };
    // Passed through because -i drops everything else, and a sanitized build needs the options the
    // test run was given.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) argv.push_back(std::string("ASAN_OPTIONS=") + asan);
    if (!environmentData.empty()) argv.push_back("CustomActionData=" + environmentData);
    argv.push_back(std::string(binDir) + "/VexaportInst");
    argv.insert(argv.end(), args.begin(), args.end());
    int error = 0;
    std::optional<ChildProcess> child = ChildProcess::Start("/usr/bin/env", argv, {}, &error);
    if (!child) {
      ADD_FAILURE() << "cannot start: " << error;
      return {};
    }
    const std::optional<int> status = child->Wait(std::chrono::seconds(60));
    if (!status) {
      child->Kill();
      ADD_FAILURE() << "still running";
      return {};
    }
    return {ExitCodeOf(*status), child->Output(1 << 20)};
  }
};

TEST_F(ProgramTest, ServerInstallAndUninstall) {
  // Mode 1 with a service account, a password and a directory. The expected calls show the
  // password reaching the tool, while the output check below shows it is never printed.
  const ProgramRun install = Run({"install", "1,A=svc,P=hidden-word,D=" + Dir()});
  EXPECT_EQ(install.exitCode, 0) << install.output;
  EXPECT_EQ(Calls(), "call [-i] [svc] [hidden-word] [-autostart]\ncall [-s]\n");
  EXPECT_TRUE(fs::exists(InstalledDriverPackagePath(temp / "rules.d")));
  ASSERT_TRUE(ServerSettings());
  EXPECT_NE(install.output.find("VPCSINSTALL: No active firewall (firewalld, ufw or an nftables inet filter table), port left as it is.\n"), std::string::npos)
      << install.output;
  EXPECT_EQ(install.output.find("hidden-word"), std::string::npos) << install.output;

  // Uninstall gets no argument here, so its directory must come from CustomActionData. The
  // expected list repeats the install's two calls and then adds two more.
  const ProgramRun uninstall = Run({"uninstall"}, Dir());  // the data from the environment
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output;
  EXPECT_EQ(Calls(), "call [-i] [svc] [hidden-word] [-autostart]\ncall [-s]\ncall [-k]\ncall [-d]\n");
  EXPECT_FALSE(fs::exists(InstalledDriverPackagePath(temp / "rules.d")));
}

TEST_F(ProgramTest, ClientInstallFromTheEnvironment) {
  const ProgramRun run = Run({"install"}, "2,A=router-host,P=4000");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(ClientPreferences());
  EXPECT_EQ((*ClientPreferences())["ServerAddr"], "router-host");
  EXPECT_EQ((*ClientPreferences())["ServerPort"], "4000");
}

// Exit code 1 marks a failed install and 2 a misused command line. An uninstall with no data
// anywhere still ends with 0.
TEST_F(ProgramTest, ExitStatusTellsFailureAndMisuse) {
  const struct {
    std::vector<std::string> args;
    std::string environmentData;
    int exitCode;
  } rows[] = {
      {{"install", "1"}, "", 1},
      {{"install", "9"}, "", 1},
      {{"install", std::string(1284, '2')}, "", 1},  // over-long: no data at all
      {{"install"}, "", 1},                           // none anywhere
      {{"uninstall"}, "", 0},
      {{}, "", 2},
      {{"remove", "/x/"}, "", 2},
      {{"install", "2", "extra"}, "", 2},
  };
  for (const auto& row : rows) {
    const ProgramRun run = Run(row.args, row.environmentData);
    EXPECT_EQ(run.exitCode, row.exitCode) << (row.args.empty() ? "(no arguments)" : row.args[0]) << "\n" << run.output;
  }
}

// The library sits in lib beside the bin directory: /build/bin gives
// /build/lib/libvexaportinst.so. RTLD_NOW makes dlopen fail at once if any of its symbols cannot
// be resolved.
TEST(VexaportInstLibrary, ExportsInstallAndUninstallOnly) {
  const char* binDir = std::getenv("VEXAPORT_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string library = (fs::path(binDir).parent_path() / "lib" / "libvexaportinst.so").string();
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  using Entry = uint32_t (*)(const char*);
  EXPECT_NE(reinterpret_cast<Entry>(::dlsym(handle, "Install")), nullptr);
  EXPECT_NE(reinterpret_cast<Entry>(::dlsym(handle, "Uninstall")), nullptr);
  // The long C++ symbol must not resolve, so only the two plain entry points above are visible to
  // a caller of the library.
  EXPECT_EQ(::dlsym(handle, "_ZN8vexaport9installer10RunInstallERKSt8optionalINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEERNS0_15InstallerSystemE"),
            nullptr);
  ::dlclose(handle);
}

}  // namespace
}  // namespace vexaport::installer::testing
