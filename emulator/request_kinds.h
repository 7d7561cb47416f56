// The kinds of request the router answers, each with the name the emulator
// uses for it in its state report and its fault commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/device_transport.h"

namespace vexaport {

struct RequestKindInfo {
  std::string_view name;
  RequestForm form;  // the form the router expects (selectors: scalar or structure)
  uint32_t code;
};

// In a fixed order: "open", the eleven control codes (named after their
// operations), the 21 selectors (named "sel:" and their operation), and
// last "unknown" for every request that matches none of them, including
// requests that could not be read.
std::span<const RequestKindInfo> RequestKinds();
inline constexpr std::size_t kOpenKindIndex = 0;
inline constexpr std::size_t kRequestKindCount = 1 + 11 + selector::kCount + 1;
inline constexpr std::size_t kUnknownKindIndex = kRequestKindCount - 1;

// The index of a request's kind. A selector sent in the wrong form still
// counts as that selector; the handler refuses it.
std::size_t RequestKindIndex(RequestKind kind);

// The index of the kind with this name, if any ("unknown" is not a name a
// command may use).
std::optional<std::size_t> FindRequestKind(std::string_view name);

}  // namespace vexaport
