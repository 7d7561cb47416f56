#include "installer/installation_settings.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/device_transport.h"
#include "common/settings_store.h"
#include "installer/install_layout.h"

namespace vexaport::installer {
namespace {

// The converted frame directory is written by the service and StillPress,
// members of the router group: read, write and search for the group, read
// and search for all, and setgid so that every frame takes the group. Never
// writable by everyone: anyone could replace the frames the keyer shows.
constexpr mode_t kOpenDirectoryMode = 02775;

// Gives `directory` the router group where this computer has it; a computer
// without the group (a rehearsal in a scratch folder) keeps the folder's.
int GiveToFrameGroup(const std::string& directory) {
  const group* frameGroup = ::getgrnam(kRouterGroup);
  if (frameGroup == nullptr) return 0;
  return ::chown(directory.c_str(), static_cast<uid_t>(-1), frameGroup->gr_gid) == 0 ? 0 : errno;
}

}  // namespace

void WriteServerSettings(const std::string& installDirectory, const std::filesystem::path& settingsDir,
                         InstallLog& log) {
  const std::string file = KeyFilePath(kServerSettingsKey, settingsDir).string();
  log.Logf("VPCSINSTALL: Adding settings in [%s]\n", file.c_str());
  uint32_t error = 0;
  std::optional<SettingsKey> key = SettingsKey::Create(kServerSettingsKey, &error, settingsDir);
  if (!key) {
    log.Logf("VPCSINSTALL: Unable to create [%s] (error 0x%08X).\n", file.c_str(), error);
    return;
  }
  key->SetString("FrameDirectory", installDirectory + kFrameDirectoryName);
  key->SetString("ConvertedFrameDirectory", installDirectory + kConvertedFrameDirectoryName);
  key->SetString("ConverterProgram", installDirectory + kConverterProgramName);
  if (!key->Flush()) log.Logf("VPCSINSTALL: Unable to write [%s] (%s).\n", file.c_str(), std::strerror(errno));
}

bool OpenConvertedFrameDirectory(const std::string& installDirectory, InstallLog& log) {
  const std::string directory = installDirectory + kConvertedFrameDirectoryName;
  // A relative path would open whatever folder of that name lies where the
  // installation happens to run.
  const char* reason = nullptr;
  struct stat info {};
  if (directory.front() != '/') {
    reason = "not an absolute path";
  } else if (::stat(directory.c_str(), &info) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    reason = std::strerror(ENOTDIR);
  } else if (const int error = GiveToFrameGroup(directory); error != 0) {
    reason = std::strerror(error);
  } else if (::chmod(directory.c_str(), kOpenDirectoryMode) != 0) {
    reason = std::strerror(errno);
  }
  if (reason == nullptr) return true;
  log.Logf("VPCSINSTALL: Failed to set permissions on directory '%s' (%s)\n", directory.c_str(), reason);
  return false;
}

void DeleteClientSettings(const std::filesystem::path& settingsDir) { DeleteKeyTree(kClientSettingsKey, settingsDir); }

void WriteClientSetting(const std::filesystem::path& settingsDir, const std::string& name, const std::string& text,
                        InstallLog& log) {
  const std::string file = KeyFilePath(kClientPreferencesKey, settingsDir).string();
  uint32_t error = 0;
  std::optional<SettingsKey> key = SettingsKey::Create(kClientPreferencesKey, &error, settingsDir);
  if (!key) {
    log.Logf("VPCINSTALL: Unable to create [%s] (error 0x%08X).\n", file.c_str(), error);
    return;
  }
  key->SetString(name, text);
  if (!key->Flush()) log.Logf("VPCINSTALL: Unable to write [%s] (%s).\n", file.c_str(), std::strerror(errno));
}

}  // namespace vexaport::installer
