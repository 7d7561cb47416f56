// What changed between two state documents, as the events `watch` prints:
// one JSON object per change, and the same as one line of text.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/cli/port_names.h"

namespace vexaport::cli {

// The changes from `before` to `after` (both whole state documents), in
// document order: the router's presence, labels, directions, routes (only
// while the router is present in both), locks, the frame list.
std::vector<nlohmann::json> StateEvents(const nlohmann::json& before, const nlohmann::json& after);

// One event as a line for people, ports described with `names`.
std::string EventText(const nlohmann::json& event, const PortNames& names);

}  // namespace vexaport::cli
