// The per-account settings store, in place of the registry. Each account has
// a settings directory ($VEXAPORT_SETTINGS_DIR, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/vexaport); a key path "A\B\C" is the JSON
// file <dir>/A/B/C.json and its subkeys live in the folder <dir>/A/B/C/.
// A JSON string is a REG_SZ value, an unsigned integer up to 4294967295 a
// REG_DWORD; anything else reads as a value of another type. Value names
// compare without regard to (ASCII) case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexaport {

// System error codes the store reports, with the registry's numbering so
// that log lines read the same as on the original platform.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorMoreData = 0xEA;

enum class ValueType : uint8_t { String, Dword, Other };

// The settings directory of this account, from the environment.
std::filesystem::path DefaultSettingsDirectory();

// One open key. Reads come from the file as it was when the key was opened;
// writes collect in memory and reach the file at Flush() (or when the key is
// destroyed), merged into what the file holds then, through a temporary
// file, fsync and rename, so a crash never leaves a half-written key.
class SettingsKey {
 public:
  // Opens an existing key for reading (and writing). Fails with
  // kErrorFileNotFound when the key does not exist and kErrorInvalidData
  // when its file does not parse.
  static std::optional<SettingsKey> Open(std::string_view keyPath, uint32_t* error = nullptr,
                                         const std::filesystem::path& dir = DefaultSettingsDirectory());
  // Opens the key, creating it (and the folders above it) when missing. A
  // key file that does not parse is started afresh.
  static std::optional<SettingsKey> Create(std::string_view keyPath, uint32_t* error = nullptr,
                                           const std::filesystem::path& dir = DefaultSettingsDirectory());

  SettingsKey(SettingsKey&&) noexcept = default;
  SettingsKey& operator=(SettingsKey&&) noexcept;
  ~SettingsKey();

  // The type of a value, or nullopt with kErrorFileNotFound when missing.
  std::optional<ValueType> TypeOf(std::string_view name) const;
  // A REG_SZ value as UTF-8. Missing: kErrorFileNotFound; another type:
  // kErrorInvalidData (the caller's "wrong type"); longer than `maxUnits`
  // UTF-16 units: kErrorMoreData, as a registry read into a buffer of that
  // many characters plus the terminator fails.
  std::optional<std::string> ReadString(std::string_view name, uint32_t* error = nullptr,
                                        std::size_t maxUnits = SIZE_MAX) const;
  std::optional<uint32_t> ReadDword(std::string_view name, uint32_t* error = nullptr) const;
  // Names of the values of this key, in file order.
  std::vector<std::string> ValueNames() const;

  void SetString(std::string_view name, std::string_view utf8);
  void SetDword(std::string_view name, uint32_t value);
  // True when the value existed.
  bool DeleteValue(std::string_view name);

  // Writes the collected changes. False (errno says why) when the file could
  // not be written; the changes stay collected for the next attempt.
  bool Flush();

  const std::filesystem::path& FilePath() const { return file_; }

 private:
  SettingsKey(std::filesystem::path file, nlohmann::json values);
  const nlohmann::json* Find(std::string_view name) const;

  std::filesystem::path file_;
  nlohmann::json values_;  // as read, with this key's own changes applied
  std::vector<std::pair<std::string, std::optional<nlohmann::json>>> changes_;  // nullopt: deleted
};

// The file and subkey folder of a key path under `dir`.
std::filesystem::path KeyFilePath(std::string_view keyPath, const std::filesystem::path& dir);
std::filesystem::path SubkeyFolderPath(std::string_view keyPath, const std::filesystem::path& dir);

// Deletes a key with all its subkeys. True when nothing of it is left.
bool DeleteKeyTree(std::string_view keyPath, const std::filesystem::path& dir = DefaultSettingsDirectory());

}  // namespace vexaport
