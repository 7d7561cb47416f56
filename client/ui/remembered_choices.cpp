/*
 * Reads and writes a reduced view's remembered choices as 32-bit values under the section's
 * settings key. ReadChoices falls back to each default whenever the store, the key or the value is
 * missing. WriteChoices creates the key if needed.
 */
#include "client/ui/remembered_choices.h"

#include <string>

#include "client/core/router_model.h"
#include "common/settings_store.h"

namespace vexaport {
namespace {

std::string SectionPath(std::string_view section) {
  // For example, a section "Simple" gives kClientSettingsKey, a backslash, then "Simple".
  return std::string(kClientSettingsKey) + "\\" + std::string(section);
}

}  // namespace

void ReadChoices(const std::optional<std::filesystem::path>& settingsDir, std::string_view section,
                 std::span<const RememberedChoice> choices) {
  std::optional<SettingsKey> key;
  // With no directory, or a key that cannot be opened, `key` stays empty and every field below
  // takes its default.
  if (settingsDir) key = SettingsKey::Open(SectionPath(section), nullptr, *settingsDir);
  for (const RememberedChoice& choice : choices) {
    std::optional<uint32_t> value;
    if (key) value = key->ReadDword(choice.name);
    *choice.field = value ? static_cast<int32_t>(*value) : choice.defaultValue;
  }
}

bool WriteChoices(const std::optional<std::filesystem::path>& settingsDir, std::string_view section,
                  std::span<const RememberedChoice> choices) {
  if (!settingsDir) return false;
  std::optional<SettingsKey> key = SettingsKey::Create(SectionPath(section), nullptr, *settingsDir);
  if (!key) return false;
  // Casting to uint32_t keeps a negative field's bit pattern; ReadChoices casts it back, so −1
  // reads back as −1.
  for (const RememberedChoice& choice : choices) key->SetDword(choice.name, static_cast<uint32_t>(*choice.field));
  return key->Flush();
}

}  // namespace vexaport
