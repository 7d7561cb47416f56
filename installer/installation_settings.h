// The settings an installation writes: the server's frame settings in the
// server account's settings directory, the permissions of the converted
// frame directory, and the client's server address and port.
#pragma once

#include <filesystem>
#include <string>

#include "installer/install_log.h"

namespace vexaport::installer {

// Writes "FrameDirectory", "ConvertedFrameDirectory" and "ConverterProgram"
// (the install directory followed by the fixed names) into the server's
// settings key under `settingsDir`, keeping the key's other values. When
// the key cannot be created or written, says so in the log and writes
// nothing.
void WriteServerSettings(const std::string& installDirectory, const std::filesystem::path& settingsDir,
                         InstallLog& log);

// Lets the router group ("vexaport", where the computer has it) write into
// the converted frame directory (mode 02775), so the service and StillPress
// can store the frames they convert there. False, after a log line, when
// the directory's path is not absolute, when it is not a directory or when
// its group or mode cannot be set.
bool OpenConvertedFrameDirectory(const std::string& installDirectory, InstallLog& log);

// Deletes the client's settings key with all its subkeys under
// `settingsDir`. Whether anything was there does not matter.
void DeleteClientSettings(const std::filesystem::path& settingsDir);

// Writes one text value into the client's "Preferences" subkey under
// `settingsDir`. A key that cannot be created or written is skipped after a
// log line.
void WriteClientSetting(const std::filesystem::path& settingsDir, const std::string& name, const std::string& text,
                        InstallLog& log);

}  // namespace vexaport::installer
