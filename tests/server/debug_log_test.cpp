/*
 * Exercises the debug log through its global state: the threshold read from the server settings
 * key, filtering by level, literal output of arguments, recreating the file after deletion, the
 * folder taken from the environment, rotation by size, and links in writable folders. The fixture
 * points the log and the settings at temporary folders, and TearDown restores the default
 * threshold because later tests share it.
 */
#include "server/debug_log.h"

#include <gtest/gtest.h>

#include "common/settings_store.h"
#include "tests/support/temp_dir.h"

namespace vexaport::testing {
namespace {

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VEXAPORT_LOG_DIR", logs.path().c_str(), 1);
    ::setenv("VEXAPORT_SETTINGS_DIR", settings.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VEXAPORT_SETTINGS_DIR");
    SetLogThreshold(kDefaultLogThreshold);
  }
  TempDir logs;
  TempDir settings;
};

TEST_F(DebugLogTest, ThresholdComesFromDebugLvlAndFiltersLevels) {
  ReadLogThreshold();
  // With no value stored, the threshold is 256, which lets no level used here through; the file is
  // not even created.
  EXPECT_EQ(LogThreshold(), 256u);
  DebugLog(kLogFailure, "HWC: never written\n");
  EXPECT_FALSE(std::filesystem::exists(LogFilePath()));

  SettingsKey::Create(kServerKeyPath)->SetString("DebugLvl", "0");
  ReadLogThreshold();
  // A text value is ignored and the threshold stays at 256.
  EXPECT_EQ(LogThreshold(), 256u) << "a text value is of the wrong type";

  // The dword is written under "debuglvl", and ReadLogThreshold still picks it up after the text
  // value was stored under "DebugLvl".
  SettingsKey::Create(kServerKeyPath)->SetDword("debuglvl", 1);
  ReadLogThreshold();
  EXPECT_EQ(LogThreshold(), 1u);
  DebugLog(kLogTrace, "trace\n");
  DebugLog(kLogProblem, "problem %d\n", 1);
  DebugLog(kLogFailure, "failure\n");
  // At threshold 1 the trace line is dropped, while problem and failure are written.
  EXPECT_EQ(ReadFile(LogFilePath()), "problem 1\nfailure\n");
}

TEST_F(DebugLogTest, MessagesAreWrittenAsFormattedAndTheFileComesBack) {
  SetLogThreshold(0);
  // Only the format string is interpreted, so "%s" and "%n" inside the argument come out
  // literally.
  DebugLog(kLogTrace, "HWC: Label '%s'.\n", "100% %s %n");
  EXPECT_EQ(ReadFile(LogFilePath()), "HWC: Label '100% %s %n'.\n");
  std::filesystem::remove(LogFilePath());
  DebugLog(kLogTrace, "again\n");
  EXPECT_EQ(ReadFile(LogFilePath()), "again\n");
}

TEST_F(DebugLogTest, LogFolderFollowsTheEnvironment) {
  ::unsetenv("VEXAPORT_LOG_DIR");
  ::setenv("LOGS_DIRECTORY", "/var/log/one:/var/log/two", 1);
  EXPECT_EQ(LogFilePath(), "/var/log/one/vexalog.log");
  ::unsetenv("LOGS_DIRECTORY");
  EXPECT_EQ(LogFilePath(), "/tmp/vexalog.log");
}

TEST_F(DebugLogTest, TheLogIsRotatedAtItsSizeKeepingTheOldFilesAsked) {
  SetLogThreshold(0);
  // Worked example with a 100-byte limit and 2 kept files: each line is 41 bytes, so two lines
  // make 82 and a third would pass 100, which rotates the log. The pairs ab, cd, ef and gh fill
  // successive files; gh is current, ef is .1, cd is .2, and ab is dropped.
  SetLogRotation(100, 2);
  const std::string line(40, 'a');
  for (char c : std::string("abcdefgh")) DebugLog(kLogTrace, "%s\n", std::string(40, c).c_str());
  const std::string path = LogFilePath().string();
  EXPECT_EQ(ReadFile(path), std::string(40, 'g') + "\n" + std::string(40, 'h') + "\n");
  EXPECT_EQ(ReadFile(path + ".1"), std::string(40, 'e') + "\n" + std::string(40, 'f') + "\n");
  EXPECT_EQ(ReadFile(path + ".2"), std::string(40, 'c') + "\n" + std::string(40, 'd') + "\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".3"));

  // The current 82 bytes plus 41 exceed 100, and with no files kept the log is emptied rather than
  // renamed.
  SetLogRotation(100, 0);  // nothing kept: the log starts again
  DebugLog(kLogTrace, "%s\n", line.c_str());
  EXPECT_EQ(ReadFile(path), line + "\n");
  // These limits are global, so the defaults are restored for the other tests.
  SetLogRotation(uint64_t{kDefaultLogRotateKB} * 1024, kDefaultLogKeptFiles);
}

TEST_F(DebugLogTest, ALinkPlantedInAFolderOthersMayWriteIsNotFollowed) {
  SetLogThreshold(0);
  // In a world-writable sticky folder, the link at the log path is not followed and the target
  // keeps its content.
  std::filesystem::permissions(logs.path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const auto target = settings.path() / "elsewhere";
  WriteFile(target, "kept\n");
  std::filesystem::create_symlink(target, LogFilePath());
  DebugLog(kLogTrace, "planted\n");
  EXPECT_EQ(ReadFile(target), "kept\n");

  // In a folder of the server's own, the log may be a link (an operator's choice).
  std::filesystem::permissions(logs.path(), std::filesystem::perms::owner_all);
  DebugLog(kLogTrace, "followed\n");
  EXPECT_EQ(ReadFile(target), "kept\nfollowed\n");
}

}  // namespace
}  // namespace vexaport::testing
