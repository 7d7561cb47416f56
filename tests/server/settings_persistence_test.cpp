/*
 * Tests how the controller reads and writes its settings. Store writes values under the server key
 * in the test's settings directory before Start, and Start has the controller read them. The tests
 * then check the defaults it logs when values are missing. They also cover how lock owners and
 * directions are parsed, when the save timer is armed, and that a save and restart gives back what
 * was set. Labels and Directions turn a getter's output into forms the tests compare easily.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/settings_store.h"
#include "common/utf.h"
#include "tests/server/controller_fixture.h"

namespace vexaport::testing {
namespace {

class SettingsTest : public ControllerTest {
 protected:
  // Strings are stored as strings and every other JSON value as a DWORD. This is how the tests
  // plant a value of the wrong type.
  void Store(const nlohmann::json& values) {
    auto key = SettingsKey::Create(kServerKeyPath, nullptr, settings.path());
    ASSERT_TRUE(key);
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (it->is_string()) key->SetString(it.key(), it->get<std::string>());
      else key->SetDword(it.key(), it->get<uint32_t>());
    }
  }
  std::vector<LabelEntry> Labels(void (HardwareController::*get)(std::vector<LabelEntry>&) const) {
    std::vector<LabelEntry> out;
    (controller.get()->*get)(out);
    return out;
  }
  // One letter per port: S for slave, C for any other text.
  std::string Directions() {
    std::string text;
    for (const auto& e : Labels(&HardwareController::GetSerialPortDirections)) text += e.text == u"slave" ? 'S' : 'C';
    return text;
  }
};

TEST_F(SettingsTest, FirstStartUsesEveryDefaultAndSaysSo) {
  Start();
  const auto inputs = Labels(&HardwareController::GetInputLabels);
  const auto monitors = Labels(&HardwareController::GetMonitoringOutputLabels);
  ASSERT_EQ(inputs.size(), 12u);
  EXPECT_EQ(inputs[0].text, u"Device 1");
  EXPECT_EQ(inputs[11].text, u"Device 12");
  EXPECT_EQ(Labels(&HardwareController::GetOutputLabels)[11].text, u"Device 12");
  EXPECT_EQ(Labels(&HardwareController::GetSerialPortLabels)[0].text, u"Device 1");
  // Monitoring labels continue the numbering after the 12 devices, 13 to 24.
  EXPECT_EQ(monitors[0].text, u"Device 13");
  EXPECT_EQ(monitors[11].text, u"Device 24");
  EXPECT_EQ(Directions(), "CCCCCCCCCSSS");
  for (PortType t : {PortType::VideoOutputLocks, PortType::MonitoringOutputLocks, PortType::SerialPortLocks,
                     PortType::ProcessingUnitLocks, PortType::FrameBufferLocks}) {
    std::vector<LabelEntry> locks;
    controller->GetLocks(t, locks, kClientA);
    for (const auto& l : locks) EXPECT_EQ(l.text, u"U");
  }
  controller->OnDeviceArrival();
  // The frame buffer route defaults to "-1" and shows once the router has arrived.
  EXPECT_EQ(Labels(&HardwareController::GetFrameBufferRouting), (std::vector<LabelEntry>{{0, u"-1"}}));

  EXPECT_EQ(CountInLog("HWC: Used default '[^']*' for label '[^']*' as registry value not found\\. \\(0x0000000D\\) \\(RegOpen 0\\)\n"), 87u);
  EXPECT_EQ(CountInLog("HWC: Unable to open 'Software\\\\Veltrane Design\\\\Veltrane Teamstead Vexaport Daemon' registry key for reading\\.\n"), 1u);
  EXPECT_EQ(CountInLog("Used default 'Device 24' for label 'Monitor 11'"), 1u);
  EXPECT_EQ(CountInLog("Used default 'UNLOCKED 1' for label 'FrameBufferLock 0'"), 1u);
}

// Each port's free word is "UNLOCKED n+1", as the log for port 6 shows. So "UNLOCKED 3" frees port
// 2 but is parsed as a number for port 0. With no digits that gives owner 0, and only client key 0
// may change port 0. Overflow and "-1" both read as all ones, which leaves the port free. A DWORD
// is the wrong type, so port 6 falls back to its default.
TEST_F(SettingsTest, LockOwnersReadAsNumbersOrTheirUnlockedWord) {
  Store({{"OutputLock 0", "UNLOCKED 3"},
         {"OutputLock 1", "16777343"},
         {"OutputLock 2", "UNLOCKED 3"},
         {"OutputLock 3", "  33554559xyz"},
         {"OutputLock 4", "99999999999"},
         {"OutputLock 5", "-1"},
         {"OutputLock 6", 5u}});
  Start();
  std::vector<LabelEntry> locks;
  controller->GetLocks(PortType::VideoOutputLocks, locks, kClientA);
  // Port 0 reads "UNLOCKED 3" as a number without digits: owner 0.
  EXPECT_EQ(locks[0].text, u"L");
  EXPECT_FALSE(controller->IsClientAuthorised(0, PortType::VideoOutputLocks, 0, kClientA));
  EXPECT_TRUE(controller->IsClientAuthorised(0, PortType::VideoOutputLocks, 0, 0));
  EXPECT_FALSE(controller->IsClientAuthorised(1, PortType::VideoOutputLocks, 0, kClientA)) << "held by 127.0.0.1";
  EXPECT_EQ(locks[2].text, u"U");
  EXPECT_EQ(locks[3].text, u"O") << "leading blanks skipped, digits up to the first other character";
  EXPECT_EQ(locks[4].text, u"U") << "overflow reads as all ones";
  EXPECT_EQ(locks[5].text, u"U") << "-1 is all ones";
  EXPECT_EQ(locks[6].text, u"U") << "a number value is of the wrong type";
  EXPECT_EQ(CountInLog("Used default 'UNLOCKED 7' for label 'OutputLock 6' as registry value not found\\. \\(0x0000000D\\) \\(RegOpen 1\\)"), 1u);
  EXPECT_EQ(CountInLog("for label 'Source 0' as registry value not found\\. \\(0x00000002\\) \\(RegOpen 1\\)"), 1u);
}

// A missing or out-of-range direction sets ports 9–11 to slave, and reading goes on. Later stored
// ports then override this. When port 9 is missing, ports 10 and 11 are read back as control. When
// port 0 holds 2, every later port is read as stored, so all twelve end up control.
TEST_F(SettingsTest, AMissingDirectionMakesTheLastThreePortsSlaves) {
  const struct {
    const char* name;
    std::vector<std::pair<int, uint32_t>> stored;
    std::string expected;
  } cases[] = {
      {"only port 11 missing, port 10 control", {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}},
       "CCSCCCCCCSSS"},
      {"all stored", {{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 1}},
       "SCCCCCCCCCCS"},
      {"port 9 missing, later ones read", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {10, 0}, {11, 0}},
       "CCCCCCCCCSCC"},
      {"a value of 2 counts as missing", {{0, 2}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}},
       "CCCCCCCCCCCC"},
  };
  for (const auto& c : cases) {
    // Clearing the settings first keeps one case's stored directions out of the next.
    DeleteKeyTree("Software", settings.path());
    nlohmann::json values = nlohmann::json::object();
    for (auto [port, value] : c.stored) values["Direction " + std::to_string(port)] = value;
    Store(values);
    Start();
    EXPECT_EQ(Directions(), c.expected) << c.name;
  }
}

TEST_F(SettingsTest, ChangesArmTheTimerOncePerUnsavedPeriod) {
  Start();
  // Ten changes in one unsaved period arm the timer only once.
  for (int i = 0; i < 10; ++i) controller->SetInputLabels({{0, u"Label " + Utf8ToUtf16(std::to_string(i))}});
  EXPECT_TRUE(timer.IsArmed());
  EXPECT_EQ(CountInLog("HWC: Set registry write timer\\.\n"), 1u);
  EXPECT_TRUE(controller->SavePreferences());
  EXPECT_FALSE(controller->IsSavePending());
  // After a save, the next change arms the timer again, which gives the second log line.
  controller->SetLocks({{0, u"O"}}, PortType::FrameBufferLocks, kClientA);
  EXPECT_EQ(CountInLog("HWC: Set registry write timer\\.\n"), 2u);
}

TEST_F(SettingsTest, SavedSettingsComeBackUnchanged) {
  const std::u16string longest(255, u'\u00E9');
  Start();
  // The labels cover the 255-unit limit, text that looks like format specifiers, and a character
  // outside the 16-bit range. All must survive the round trip unchanged.
  controller->SetInputLabels({{0, longest}, {1, u"100% live %s %n"}, {2, u"Camera \U0001F3A5"}});
  controller->SetSerialPortLabels({{11, u"VTR 12"}});
  controller->SetSerialPortDirections({{0, 1}, {11, 0}});
  controller->SetLocks({{4, u"O"}}, PortType::VideoOutputLocks, kLocalClient);
  controller->SetLocks({{1, u"O"}}, PortType::ProcessingUnitLocks, kClientA);
  controller->OnDeviceArrival();
  ASSERT_TRUE(controller->SavePreferences());

  auto key = SettingsKey::Open(kServerKeyPath, nullptr, settings.path());
  ASSERT_TRUE(key);
  // The local client's owner is saved as "16777343", and a free lock as "4294967295", which is all
  // ones.
  EXPECT_EQ(key->ReadString("OutputLock 4"), "16777343");
  EXPECT_EQ(key->ReadString("OutputLock 0"), "4294967295");
  EXPECT_EQ(key->ReadDword("Direction 0"), 1u);
  EXPECT_EQ(key->ReadString("FrameBufferRoute 0"), "-1");

  controller.reset();  // saves again on the way out
  Start();
  const auto inputs = Labels(&HardwareController::GetInputLabels);
  EXPECT_EQ(inputs[0].text, longest);
  EXPECT_EQ(inputs[1].text, u"100% live %s %n");
  EXPECT_EQ(inputs[2].text, u"Camera \U0001F3A5");
  EXPECT_EQ(Labels(&HardwareController::GetSerialPortLabels)[11].text, u"VTR 12");
  // Port 0 was made slave and port 11 control. Ports 9 and 10 keep their slave default.
  EXPECT_EQ(Directions(), "SCCCCCCCCSSC");
  std::vector<LabelEntry> locks;
  controller->GetLocks(PortType::VideoOutputLocks, locks, kClientA);
  // The local client's lock still reads L to A after the restart.
  EXPECT_EQ(locks[4].text, u"L");
  controller->GetLocks(PortType::ProcessingUnitLocks, locks, kClientA);
  EXPECT_EQ(locks[1].text, u"O");
}

TEST_F(SettingsTest, ALabelLongerThanTheServerWritesFallsBackToItsDefault) {
  // A 256-character value is longer than the 255 the server writes, so the default is used and the
  // reason is logged.
  Store({{"Source 3", std::string(256, 'x')}, {"FrameBufferRoute 0", "logo"}});
  Start();
  EXPECT_EQ(Labels(&HardwareController::GetInputLabels)[3].text, u"Device 4");
  EXPECT_EQ(CountInLog("Used default 'Device 4' for label 'Source 3' as registry value not found\\. \\(0x000000EA\\) \\(RegOpen 1\\)"), 1u);
}

TEST_F(SettingsTest, ASaveThatCannotWriteSaysSoAndClearsThePendingFlag) {
  Start();
  controller->SetInputLabels({{0, u"x"}});
  std::filesystem::remove_all(settings.path());
  // Replacing the settings folder with a file makes the save fail. The failure still clears the
  // pending flag and logs once.
  WriteFile(settings.path(), "a file where the settings folder should be");
  EXPECT_FALSE(controller->SavePreferences());
  EXPECT_FALSE(controller->IsSavePending());
  EXPECT_EQ(CountInLog("HWC: Unable to write preferences to system registry\\.\n"), 1u);
  // The folder is put back so that later use of the settings path finds a directory again.
  std::filesystem::remove(settings.path());
  std::filesystem::create_directory(settings.path());
}

}  // namespace
}  // namespace vexaport::testing
