// A scratch installation for the custom actions: an install directory with
// a fake server program (a shell script that records each call), the
// converted frame directory and the driver package; settings and rules
// folders of its own; doubles for the firewall and the USB devices.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_store.h"
#include "installer/custom_actions.h"
#include "installer/install_layout.h"
#include "tests/installer/fake_sharing_manager.h"
#include "tests/support/temp_dir.h"

namespace vexaport::installer::testing {

namespace fs = std::filesystem;
using vexaport::testing::ReadFile;
using vexaport::testing::TempDir;
using vexaport::testing::WriteFile;

class FakeDeviceSource final : public UsbDeviceSource {
 public:
  std::optional<std::vector<UsbDevice>> Enumerate() override { return devices; }
  bool Remove(const UsbDevice& device) override {
    if (removeFails) {
      errno = EACCES;
      return false;
    }
    removed.push_back(device.sysPath);
    return true;
  }

  std::optional<std::vector<UsbDevice>> devices = std::vector<UsbDevice>{};
  bool removeFails = false;
  std::vector<std::string> removed;
};

inline constexpr const char* kTestRules = "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"04b4\", MODE=\"0660\"\n";

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    fs::create_directories(installDir / "Server" / "ConvertedFrameStore");
    fs::permissions(installDir / "Server" / "ConvertedFrameStore", fs::perms(0755));
    fs::create_directories(installDir / "Driver");
    WriteFile(installDir / "Driver" / "vexaport.rules", kTestRules);
    WriteServerProgram();
  }

  // The install directory as the installation names it: with a final slash.
  std::string Dir() const { return installDir.string() + "/"; }

  // The fake server records "call [arg] [arg]..." per run, says one line,
  // and, when its first argument is `sleepOn`, turns into a long sleep.
  void WriteServerProgram(const std::string& sleepOn = "") {
    const fs::path program = installDir / "Server" / "TeamsteadVexaportServer";
    WriteFile(program, "#!/bin/sh\n"
                       "{ printf 'call'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> '" +
                           calls.string() +
                           "'\n"
                           "echo \"server says $1\"\n"
                           "if [ \"$1\" = '" + sleepOn + "' ]; then exec sleep 30; fi\n"
                           "exit 3\n");
    fs::permissions(program, fs::perms(0755));
  }

  std::string Calls() const { return fs::exists(calls) ? ReadFile(calls) : std::string(); }

  InstallerSystem System() {
    InstallerLocations locations{temp / "server-settings", temp / "client-settings", temp / "rules.d"};
    return InstallerSystem{log, locations, [this] { return std::make_unique<FakeSharingManager>(firewall); }, devices,
                           serverWait};
  }
  uint32_t Install(const std::optional<std::string>& data) {
    InstallerSystem system = System();
    return RunInstall(data, system);
  }
  void Uninstall(const std::optional<std::string>& data) {
    InstallerSystem system = System();
    RunUninstall(data, system);
  }

  // A key's values, or nullopt when the key does not exist.
  static std::optional<nlohmann::json> KeyValues(const fs::path& dir, const char* keyPath) {
    const fs::path file = KeyFilePath(keyPath, dir);
    if (!fs::exists(file)) return std::nullopt;
    return nlohmann::json::parse(ReadFile(file));
  }
  std::optional<nlohmann::json> ServerSettings() const { return KeyValues(temp / "server-settings", kServerSettingsKey); }
  std::optional<nlohmann::json> ClientPreferences() const {
    return KeyValues(temp / "client-settings", kClientPreferencesKey);
  }
  void StoreClientSettings() {
    auto preferences = SettingsKey::Create(kClientPreferencesKey, nullptr, temp / "client-settings");
    ASSERT_TRUE(preferences);
    preferences->SetString("ServerAddr", "old-host");
    auto labels = SettingsKey::Create(std::string(kClientPreferencesKey) + "\\Labels", nullptr, temp / "client-settings");
    ASSERT_TRUE(labels);
    labels->SetString("Source_0", "Camera");
  }
  bool ClientSettingsExist() const {
    return fs::exists(KeyFilePath(kClientSettingsKey, temp / "client-settings")) ||
           fs::exists(SubkeyFolderPath(kClientSettingsKey, temp / "client-settings"));
  }

  TempDir temp;
  fs::path installDir = temp / "install";
  fs::path calls = temp / "calls.txt";
  CollectingInstallLog log;
  FakeFirewall firewall;
  FakeDeviceSource devices;
  std::chrono::milliseconds serverWait = kServerCommandWait;
};

}  // namespace vexaport::installer::testing
