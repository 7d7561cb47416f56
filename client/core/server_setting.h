// The server the control client is set to talk to, read from its settings
// without building a model: for programs that share the client's choice of
// server but not its window (the command line).
#pragma once

#include <filesystem>

#include "client/core/router_model.h"

namespace vexaport {

// "ServerAddr" and "ServerPort" of the client's "Preferences" in the store
// at `settingsDir`, with the client's defaults (this computer's address and
// 9990) for what is missing or not text.
ServerAddress ReadServerSetting(const std::filesystem::path& settingsDir = DefaultSettingsDirectory());

}  // namespace vexaport
