/*
 * Reads the server host and port from the client's Preferences key in the settings store, starting
 * from this computer's address and the default port.
 */
#include "client/core/server_setting.h"

#include <optional>
#include <string>

#include "client/core/local_address.h"
#include "common/settings_store.h"
#include "common/utf.h"

namespace vexaport {

ServerAddress ReadServerSetting(const std::filesystem::path& settingsDir) {
  ServerAddress server{LocalAddress(), kDefaultServerPort};
  const std::optional<SettingsKey> preferences = SettingsKey::Open(
      std::string(kClientSettingsKey) + "\\" + std::string(kPreferencesSection), nullptr, settingsDir);
  // A key that does not open keeps both defaults, and each value replaces its default only when it
  // reads as a string.
  if (!preferences) return server;
  if (std::optional<std::string> host = preferences->ReadString("ServerAddr")) server.host = Utf8ToUtf16(*host);
  if (std::optional<std::string> port = preferences->ReadString("ServerPort")) server.port = Utf8ToUtf16(*port);
  return server;
}

}  // namespace vexaport
