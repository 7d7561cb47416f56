// Reading and saving the HardwareController's settings in the server's key.
#include <cstdio>

#include "common/utf.h"
#include "server/debug_log.h"
#include "server/hardware_controller.h"
#include "server/unsigned_text.h"

namespace vexaport {
namespace {

// Labels and lock owners are read back up to the longest label the server
// itself writes, so every saved label survives a restart.
constexpr std::size_t kMaxStoredLabelUnits = kMaxLabelUnits;
// A frame route is read into a buffer of 4092 bytes: 2045 units and the terminator.
constexpr std::size_t kMaxStoredRouteUnits = 2045;

// Builds value names such as "Source 0" and default texts such as "Device 3". 64 bytes fit the
// longest prefix used here, "ProcessingUnitLock", followed by a 32-bit number.
std::string Format(const char* format, const char* prefix, uint32_t number) {
  char text[64];
  std::snprintf(text, sizeof text, format, prefix, number);
  return text;
}

}  // namespace

std::optional<std::u16string> HardwareController::ReadLabelValue(const SettingsKey* key, const std::string& name,
                                                                  const std::string& defaultText) {
  // The error starts as kErrorInvalidData so the log has a code to show when no key was opened. It
  // returns nullopt rather than the default, so ReadLocks can tell a stored value from a missing
  // one.
  uint32_t error = kErrorInvalidData;
  if (key != nullptr) {
    if (auto text = key->ReadString(name, &error, kMaxStoredLabelUnits)) return Utf8ToUtf16(*text);
  }
  DebugLog(kLogTrace, "HWC: Used default '%s' for label '%s' as registry value not found. (0x%08X) (RegOpen %d)\n",
           defaultText.c_str(), name.c_str(), error, key != nullptr ? 1 : 0);
  return std::nullopt;
}

void HardwareController::ReadLabels(const SettingsKey* key, const char* prefix, uint32_t count, uint32_t firstDefault,
                                    std::vector<LabelEntry>& out) {
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = Format("%s %u", prefix, i);
    // Value names count from 0, but default numbers start at firstDefault. With outputCount_ 8,
    // "Monitor 0" defaults to "Device 9". CutText trims stored and default texts alike to
    // kMaxLabelUnits.
    const std::string defaultText = Format("%s %u", "Device", firstDefault + i);
    auto text = ReadLabelValue(key, name, defaultText);
    out.push_back({static_cast<int32_t>(i), CutText(text ? *text : Utf8ToUtf16(defaultText))});
  }
}

void HardwareController::ReadLocks(const SettingsKey* key, const char* prefix, std::vector<LockOwner>& owners) {
  for (std::size_t i = 0; i < owners.size(); ++i) {
    const std::string name = Format("%s %u", prefix, static_cast<uint32_t>(i));
    // Lock names count from 0, but their unlocked markers count from 1: an unlocked "OutputLock 0"
    // holds "UNLOCKED 1".
    const std::u16string unlockedText = Utf8ToUtf16(Format("%s %u", "UNLOCKED", static_cast<uint32_t>(i + 1)));
    auto text = ReadLabelValue(key, name, Utf16ToUtf8(unlockedText));
    const std::u16string value = text ? *text : unlockedText;
    // A missing value, or one equal to the marker, gives kUnlocked; any other text goes through
    // ReadUnsigned.
    owners[i] = value == unlockedText ? kUnlocked : ReadUnsigned(value);
  }
}

// substr clamps its length, so a text shorter than kMaxLabelUnits comes back whole.
std::u16string HardwareController::CutText(const std::u16string& text) { return text.substr(0, kMaxLabelUnits); }

void HardwareController::ReadPreferences() {
  DebugLog(kLogTrace, "HWC: Reading preferences from system registry.\n");
  auto guard = Lock();
  // Every list is reset first, so nothing from an earlier read survives. The lock vectors get
  // their fixed sizes here and ReadLocks fills them slot by slot, while the label and route lists
  // are rebuilt by push_back.
  directions_.assign(kSerialPortCount, 0);
  outputLocks_.assign(kOutputCount, kUnlocked);
  monitoringLocks_.assign(kMonitoringOutputCount, kUnlocked);
  serialLocks_.assign(kSerialPortCount, kUnlocked);
  processingLocks_.assign(kProcessingUnitCount, kUnlocked);
  frameBufferLocks_.assign(kFrameBufferCount, kUnlocked);
  inputLabels_.clear();
  outputLabels_.clear();
  monitoringLabels_.clear();
  serialLabels_.clear();
  frameLabels_.clear();
  frameBufferRoutes_.clear();

  uint32_t error = 0;
  const std::optional<SettingsKey> opened = SettingsKey::Open(kServerKeyPath, &error, settingsDirectory_);
  // A key that cannot be opened is not an error: each reader below accepts null and falls back to
  // its defaults.
  const SettingsKey* key = opened ? &*opened : nullptr;
  if (key == nullptr) DebugLog(kLogTrace, "HWC: Unable to open '%s' registry key for reading.\n", kServerKeyPath);

  ReadLabels(key, "Source", inputCount_, 1, inputLabels_);
  ReadLabels(key, "Output", outputCount_, 1, outputLabels_);
  ReadLabels(key, "Monitor", monitoringCount_, outputCount_ + 1, monitoringLabels_);
  ReadLabels(key, "Serial", serialCount_, 1, serialLabels_);

  // A port without a valid direction makes the last three ports slaves,
  // whatever was read for them before: with nothing stored, ports 0-8 are
  // control ports and 9-11 slaves.
  const std::size_t count = directions_.size();
  for (std::size_t i = 0; i < count; ++i) {
    directions_[i] = 0;
    std::optional<uint32_t> value;
    if (key != nullptr) value = key->ReadDword(Format("%s %u", "Direction", static_cast<uint32_t>(i)));
    // Only 0 and 1 are accepted; a stored 2, for example, counts as invalid and triggers the slave
    // marking below.
    if (value && (*value == 0 || *value == 1)) {
      directions_[i] = static_cast<uint8_t>(*value);
    } else {
      for (std::size_t j = count - 3; j < count; ++j) directions_[j] = 1;
    }
  }

  for (uint32_t i = 0; i < frameBufferCount_; ++i) {
    // "-1" is used when the value is missing or the key could not be opened; unlike labels, routes
    // log nothing when they fall back.
    std::u16string route = u"-1";
    if (key != nullptr) {
      if (auto text = key->ReadString(Format("%s %u", "FrameBufferRoute", i), nullptr, kMaxStoredRouteUnits)) {
        route = Utf8ToUtf16(*text);
      }
    }
    frameBufferRoutes_.push_back(std::move(route));
  }

  ReadLocks(key, "OutputLock", outputLocks_);
  ReadLocks(key, "MonitorLock", monitoringLocks_);
  ReadLocks(key, "SerialLock", serialLocks_);
  ReadLocks(key, "ProcessingUnitLock", processingLocks_);
  ReadLocks(key, "FrameBufferLock", frameBufferLocks_);
}

void HardwareController::ScheduleSettingsSave() {
  auto guard = Lock();
  // Requests made while a save is pending arm the timer only once. SavePreferences clears the
  // flag, after which the next request arms it again.
  if (savePending_) return;
  settingsTimer_->ArmOnce(kSettingsSaveDelay);
  savePending_ = true;
  DebugLog(kLogTrace, "HWC: Set registry write timer.\n");
}

bool HardwareController::IsSavePending() const {
  auto guard = Lock();
  return savePending_;
}

bool HardwareController::SavePreferences() {
  DebugLog(kLogTrace, "HWC: Saving preferences to the system registry.\n");
  auto guard = Lock();
  bool saved = false;
  // Create is used rather than Open so that a first save can make the key. When Create yields
  // nothing, no value is written and false is returned.
  if (auto key = SettingsKey::Create(kServerKeyPath, nullptr, settingsDirectory_)) {
    auto writeLabels = [&](const char* prefix, const std::vector<LabelEntry>& labels) {
      for (const LabelEntry& label : labels) {
        // Each label is written under its own index, which matches the names ReadLabels reads
        // back.
        key->SetString(Format("%s %u", prefix, static_cast<uint32_t>(label.index)), Utf16ToUtf8(label.text));
      }
    };
    auto writeLocks = [&](const char* prefix, const std::vector<LockOwner>& owners) {
      for (std::size_t i = 0; i < owners.size(); ++i) {
        key->SetString(Format("%s %u", prefix, static_cast<uint32_t>(i)), std::to_string(owners[i]));
      }
    };
    writeLabels("Source", inputLabels_);
    writeLabels("Output", outputLabels_);
    writeLabels("Monitor", monitoringLabels_);
    writeLabels("Serial", serialLabels_);
    // Directions are stored as DWORDs to match ReadDword in ReadPreferences; labels, routes and
    // lock owners are stored as text, the lock owners through std::to_string.
    for (std::size_t i = 0; i < directions_.size(); ++i) {
      key->SetDword(Format("%s %u", "Direction", static_cast<uint32_t>(i)), directions_[i]);
    }
    for (std::size_t i = 0; i < frameBufferRoutes_.size(); ++i) {
      key->SetString(Format("%s %u", "FrameBufferRoute", static_cast<uint32_t>(i)), Utf16ToUtf8(frameBufferRoutes_[i]));
    }
    writeLocks("OutputLock", outputLocks_);
    writeLocks("MonitorLock", monitoringLocks_);
    writeLocks("SerialLock", serialLocks_);
    writeLocks("ProcessingUnitLock", processingLocks_);
    writeLocks("FrameBufferLock", frameBufferLocks_);
    // A write that does not reach the disk is reported as the failure it is.
    saved = key->Flush();
  }
  if (saved) DebugLog(kLogTrace, "HWC: Successfully saved settings to registry.\n");
  else DebugLog(kLogProblem, "HWC: Unable to write preferences to system registry.\n");
  // The flag is cleared whether or not the save succeeded, so a failed save is not retried until
  // ScheduleSettingsSave runs again.
  savePending_ = false;
  return saved;
}

}  // namespace vexaport
