#include "macutils/pkexec_authorization.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plist_test_support.h"

namespace vexaport {
namespace {

namespace fs = std::filesystem;

// How long a test waits for a file that a started tool is to write.
constexpr std::chrono::seconds kToolTimeout{20};

void WriteProgram(const fs::path& file, const std::string& text) {
  test::WriteBytes(file, text);
  ::chmod(file.c_str(), 0755);
}

bool WaitForFile(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// pkexec is played by the test program fake_pkexec, under the names that
// choose how it answers.
class PkexecAuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"pkexec-granted", "pkexec-dismissed", "pkexec-refused"}) {
      fs::create_symlink(VEXAPORT_FAKE_PKEXEC, Path(name));
    }
    // The tool: writes its arguments, says it started, and runs until the
    // test lets it finish (or gives up after a while).
    WriteProgram(Path("tool"),
                 "#!/bin/sh\n"
                 "here=$(dirname \"$0\")\n"
                 "printf '%s\\n' \"$@\" > \"$here/arguments\"\n"
                 ": > \"$here/started\"\n"
                 "n=0\n"
                 "while [ ! -e \"$here/release\" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
                 ": > \"$here/finished\"\n");
  }

  fs::path Path(const char* name) const { return dir_.path() / name; }

  // A backend over the stand-in `pkexec`, with the admin right copied.
  PkexecAuthorization Granted(const char* pkexec) {
    PkexecAuthorization authorization(Path(pkexec).string());
    EXPECT_EQ(authorization.Create(kAuthorizationFlagDefaults), AuthorizationStatus::Success);
    EXPECT_EQ(authorization.CopyRights({kAdminRight}, kAuthorizationFlagInteractionAllowed |
                                                          kAuthorizationFlagExtendRights |
                                                          kAuthorizationFlagPreAuthorize),
              AuthorizationStatus::Success);
    return authorization;
  }

  test::TempDir dir_;
};

TEST_F(PkexecAuthorizationTest, ReturnsOnceTheToolRunsWithoutWaitingForItToEnd) {
  PkexecAuthorization authorization = Granted("pkexec-granted");
  const std::vector<std::string> arguments = {"plain", "with space", "$(not expanded)", "'quoted'", ""};
  ASSERT_EQ(authorization.ExecuteWithPrivileges(Path("tool").string(), arguments), AuthorizationStatus::Success);
  ASSERT_TRUE(WaitForFile(Path("started")));
  EXPECT_FALSE(fs::exists(Path("finished"))) << "the call waited for the tool to finish";
  test::WriteBytes(Path("release"), "");
  ASSERT_TRUE(WaitForFile(Path("finished")));
  EXPECT_EQ(test::ReadBytes(Path("arguments")), "plain\nwith space\n$(not expanded)\n'quoted'\n\n");
  EXPECT_EQ(authorization.Free(kAuthorizationFlagDestroyRights), AuthorizationStatus::Success);
}

// pkexec ends its program when pkexec's parent ends; the tool must go on
// when the thread (or the program) that started it has gone.
TEST_F(PkexecAuthorizationTest, ToolOutlivesTheThreadThatStartedIt) {
  PkexecAuthorization authorization = Granted("pkexec-granted");
  AuthorizationStatus result = AuthorizationStatus::Internal;
  std::thread([&] { result = authorization.ExecuteWithPrivileges(Path("tool").string(), {}); }).join();
  ASSERT_EQ(result, AuthorizationStatus::Success);
  ASSERT_TRUE(WaitForFile(Path("started")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a stray SIGTERM to land
  test::WriteBytes(Path("release"), "");
  EXPECT_TRUE(WaitForFile(Path("finished"))) << "the tool was ended early";
}

// Nothing started for the tool keeps this program's descriptors (its
// display connection, say) open after the program has let them go.
TEST_F(PkexecAuthorizationTest, KeeperHoldsNoneOfTheProgramsDescriptors) {
  int connection[2];
  ASSERT_EQ(::pipe(connection), 0);  // inheritable, as many descriptors are
  PkexecAuthorization authorization = Granted("pkexec-granted");
  ASSERT_EQ(authorization.ExecuteWithPrivileges(Path("tool").string(), {}), AuthorizationStatus::Success);
  ASSERT_TRUE(WaitForFile(Path("started")));
  ::close(connection[1]);
  pollfd item{connection[0], POLLIN, 0};
  ASSERT_EQ(::poll(&item, 1, 5000), 1) << "another process still holds the descriptor";
  char byte = 0;
  EXPECT_EQ(::read(connection[0], &byte, 1), 0);
  ::close(connection[0]);
  EXPECT_FALSE(fs::exists(Path("finished")));
  test::WriteBytes(Path("release"), "");
  EXPECT_TRUE(WaitForFile(Path("finished")));
}

TEST_F(PkexecAuthorizationTest, ToolThatEndsAtOnceCountsAsStarted) {
  WriteProgram(Path("quick"), "#!/bin/sh\nexit 3\n");
  PkexecAuthorization authorization = Granted("pkexec-granted");
  EXPECT_EQ(authorization.ExecuteWithPrivileges(Path("quick").string(), {}), AuthorizationStatus::Success);
}

TEST_F(PkexecAuthorizationTest, DismissedOrRefusedRightsFailTheStart) {
  PkexecAuthorization dismissed = Granted("pkexec-dismissed");
  EXPECT_EQ(dismissed.ExecuteWithPrivileges(Path("tool").string(), {}), AuthorizationStatus::Canceled);
  PkexecAuthorization refused = Granted("pkexec-refused");
  EXPECT_EQ(refused.ExecuteWithPrivileges(Path("tool").string(), {}), AuthorizationStatus::Denied);
  EXPECT_FALSE(fs::exists(Path("started")));
}

TEST_F(PkexecAuthorizationTest, RefusesWhatItCannotDo) {
  PkexecAuthorization authorization(Path("pkexec-granted").string());
  EXPECT_EQ(authorization.CopyRights({kAdminRight}, kAuthorizationFlagInteractionAllowed),
            AuthorizationStatus::InvalidRef);
  EXPECT_EQ(authorization.ExecuteWithPrivileges(Path("tool").string(), {}), AuthorizationStatus::InvalidRef);
  ASSERT_EQ(authorization.Create(kAuthorizationFlagDefaults), AuthorizationStatus::Success);
  EXPECT_EQ(authorization.Create(kAuthorizationFlagDefaults), AuthorizationStatus::InvalidRef);
  // Without the right the tool is not started.
  EXPECT_EQ(authorization.ExecuteWithPrivileges(Path("tool").string(), {}), AuthorizationStatus::Denied);
  EXPECT_EQ(authorization.CopyRights({"system.some.other.right"}, kAuthorizationFlagInteractionAllowed),
            AuthorizationStatus::Denied);
  ASSERT_EQ(authorization.CopyRights({kAdminRight}, kAuthorizationFlagInteractionAllowed),
            AuthorizationStatus::Success);
  // pkexec takes absolute paths only.
  EXPECT_EQ(authorization.ExecuteWithPrivileges("tool", {}), AuthorizationStatus::ToolExecuteFailure);
  EXPECT_EQ(authorization.ExecuteWithPrivileges("--user", {}), AuthorizationStatus::ToolExecuteFailure);
  EXPECT_FALSE(fs::exists(Path("started")));
  EXPECT_EQ(authorization.Free(kAuthorizationFlagDestroyRights), AuthorizationStatus::Success);
  EXPECT_EQ(authorization.Free(kAuthorizationFlagDestroyRights), AuthorizationStatus::InvalidRef);

  PkexecAuthorization missing(Path("no-such-pkexec").string());
  ASSERT_EQ(missing.Create(kAuthorizationFlagDefaults), AuthorizationStatus::Success);
  EXPECT_EQ(missing.CopyRights({kAdminRight}, kAuthorizationFlagInteractionAllowed), AuthorizationStatus::Internal);
}

}  // namespace
}  // namespace vexaport
