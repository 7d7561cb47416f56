// The ports a reduced view was last showing, kept per user in a section of
// the client's settings key as 32-bit values, so that the view opens on the
// same ports next time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace vexaport {

struct RememberedChoice {
  std::string_view name;  // the value's name
  int32_t* field;         // where the view keeps it
  int32_t defaultValue;   // when the value is missing or not a number
};

// Reads every choice of `section` (below the client's key in the settings
// store at `settingsDir`) into its field. A missing value, or one that is
// not a number, gives the default. No store: every field takes its default.
void ReadChoices(const std::optional<std::filesystem::path>& settingsDir, std::string_view section,
                 std::span<const RememberedChoice> choices);

// Writes the fields, in the order given (a negative number is kept as its
// 32-bit pattern and reads back the same). False when the store could not be
// written or there is none.
bool WriteChoices(const std::optional<std::filesystem::path>& settingsDir, std::string_view section,
                  std::span<const RememberedChoice> choices);

}  // namespace vexaport
