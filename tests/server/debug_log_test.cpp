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
  EXPECT_EQ(LogThreshold(), 256u);
  DebugLog(kLogFailure, "HWC: never written\n");
  EXPECT_FALSE(std::filesystem::exists(LogFilePath()));

  SettingsKey::Create(kServerKeyPath)->SetString("DebugLvl", "0");
  ReadLogThreshold();
  EXPECT_EQ(LogThreshold(), 256u) << "a text value is of the wrong type";

  SettingsKey::Create(kServerKeyPath)->SetDword("debuglvl", 1);
  ReadLogThreshold();
  EXPECT_EQ(LogThreshold(), 1u);
  DebugLog(kLogTrace, "trace\n");
  DebugLog(kLogProblem, "problem %d\n", 1);
  DebugLog(kLogFailure, "failure\n");
  EXPECT_EQ(ReadFile(LogFilePath()), "problem 1\nfailure\n");
}

TEST_F(DebugLogTest, MessagesAreWrittenAsFormattedAndTheFileComesBack) {
  SetLogThreshold(0);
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

}  // namespace
}  // namespace vexaport::testing
